// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// java -cp javase.jar:core.jar ReadZxing.java PICTURE...: what ZXing (Java)
// reads from each picture file, as the file stands (Java's own image reader
// decodes it), one line a picture: the text in UTF-8 as hexadecimal, or "-"
// when it finds none.
import com.google.zxing.BinaryBitmap;
import com.google.zxing.DecodeHintType;
import com.google.zxing.MultiFormatReader;
import com.google.zxing.NotFoundException;
import com.google.zxing.Result;
import com.google.zxing.client.j2se.BufferedImageLuminanceSource;
import com.google.zxing.common.HybridBinarizer;
import java.awt.image.BufferedImage;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.util.EnumMap;
import java.util.Map;
import javax.imageio.ImageIO;

public class ReadZxing {
  static String read(File file, Map<DecodeHintType, Object> hints) throws Exception {
    BufferedImage picture = ImageIO.read(file);
    if (picture == null) return "-";
    try {
      Result result = new MultiFormatReader().decode(
          new BinaryBitmap(new HybridBinarizer(new BufferedImageLuminanceSource(picture))), hints);
      StringBuilder hex = new StringBuilder();
      for (byte b : result.getText().getBytes(StandardCharsets.UTF_8)) {
        hex.append(String.format("%02x", b));
      }
      return hex.toString();
    } catch (NotFoundException e) {
      return "-";
    }
  }

  public static void main(String[] args) throws Exception {
    Map<DecodeHintType, Object> hints = new EnumMap<>(DecodeHintType.class);
    hints.put(DecodeHintType.TRY_HARDER, Boolean.TRUE);
    StringBuilder out = new StringBuilder();
    for (String name : args) out.append(read(new File(name), hints)).append('\n');
    System.out.print(out);
  }
}
