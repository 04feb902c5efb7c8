# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Relinks the release binary beside this folder with libqrencode built from a
# source tarball of any name, as RELINK.txt beside this folder says:
#
#   cmake -D TARBALL=FILE [-D OUT=FOLDER] [-D MUSL_DEB=FILE] -P relink/relink.cmake
#
# record.cmake, beside this file, holds what the release build did: the
# compiler, flags and options that built libqrencode and the command that
# linked the binary, with placeholders for its folders. The build is done
# again in OUT/build (default: relinked/build in the current folder), whose
# layout is the release build folder's, so that the recorded prefix maps
# keep its paths out of the code, and the binary is left in OUT. Nothing is
# fetched.
cmake_minimum_required(VERSION 3.25)

get_filename_component(kit "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
include("${kit}/record.cmake")
string(JOIN " " packages ${QRBMP_RELINK_PACKAGES})

if(NOT TARBALL)
  message(FATAL_ERROR
          "Name libqrencode's source tarball: cmake -D TARBALL=FILE -P ${kit}/relink.cmake")
endif()
get_filename_component(TARBALL "${TARBALL}" ABSOLUTE)
if(NOT EXISTS "${TARBALL}" OR IS_DIRECTORY "${TARBALL}")
  message(FATAL_ERROR "The tarball ${TARBALL} does not exist")
endif()
if(NOT OUT)
  set(OUT relinked)
endif()
get_filename_component(OUT "${OUT}" ABSOLUTE)
set(build "${OUT}/build")

# The tools, all of them Debian 12's.
list(GET QRBMP_RELINK_LINK 0 linker)
set(missing)
foreach(program ${QRBMP_RELINK_C_COMPILER} ${linker})
  if(NOT EXISTS "${program}")
    list(APPEND missing ${program})
  endif()
endforeach()
find_program(qrbmp_make make)
if(NOT qrbmp_make)
  list(APPEND missing make)
endif()
if(missing)
  string(JOIN ", " missing ${missing})
  message(FATAL_ERROR "Relinking needs Debian 12's packages ${packages}, and ${missing} is not "
                      "there: install them (apt-get install ${packages})")
endif()

# qrbmp_run(WHAT LOG COMMAND...): runs COMMAND, its output into LOG; on a
# failure shows the log and stops, saying WHAT failed.
function(qrbmp_run what log)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${build}" RESULT_VARIABLE failed
                  OUTPUT_FILE "${log}" ERROR_FILE "${log}")
  if(failed)
    file(READ "${log}" output)
    message(FATAL_ERROR "${output}\n${what} failed (${failed}); its output is in ${log}")
  endif()
endfunction()

# A binary of an earlier relink goes first: one that fails leaves none.
file(REMOVE "${OUT}/${QRBMP_RELINK_BINARY}")
file(REMOVE_RECURSE "${build}")
file(MAKE_DIRECTORY "${build}")

# musl, the C library the Linux binary is linked with, at the version it was
# linked with: musl-dev installed at that version, or its package file.
if(QRBMP_RELINK_SYSTEM STREQUAL "Linux")
  set(version ${QRBMP_RELINK_MUSL_VERSION})
  set(arch ${QRBMP_RELINK_MUSL_ARCH})
  set(deb_name musl-dev_${version}_${arch}.deb)
  set(deb)
  set(installed)
  if(MUSL_DEB)
    get_filename_component(deb "${MUSL_DEB}" ABSOLUTE)
    if(NOT EXISTS "${deb}")
      message(FATAL_ERROR "MUSL_DEB names ${deb}, which does not exist")
    endif()
  else()
    execute_process(COMMAND dpkg-query -W -f=\${Version} musl-dev:${arch}
                    OUTPUT_VARIABLE installed ERROR_QUIET)
    if(NOT installed STREQUAL version)
      set(installed)
      foreach(folder "$ENV{QRBMP_DOWNLOADS}" "${CMAKE_CURRENT_SOURCE_DIR}")
        if(folder AND EXISTS "${folder}/${deb_name}")
          set(deb "${folder}/${deb_name}")
          break()
        endif()
      endforeach()
    endif()
  endif()
  if(deb)
    foreach(field Package Version Architecture)
      execute_process(COMMAND dpkg-deb -f "${deb}" ${field} OUTPUT_VARIABLE ${field}
                      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
      if(failed)
        message(FATAL_ERROR "${deb} is no Debian package")
      endif()
    endforeach()
    if(NOT "${Package} ${Version} ${Architecture}" STREQUAL "musl-dev ${version} ${arch}")
      message(FATAL_ERROR "${deb} is ${Package} ${Version} for ${Architecture}, not musl-dev "
                          "${version} for ${arch}, which ${QRBMP_RELINK_BINARY} was linked with")
    endif()
    qrbmp_run("Unpacking ${deb}" "${build}/musl.log" dpkg-deb -x "${deb}" "${build}/musl")
    file(GLOB libc "${build}/musl/usr/lib/*/libc.a")
  elseif(installed)
    execute_process(COMMAND dpkg-query -L musl-dev:${arch} OUTPUT_VARIABLE files)
    string(REGEX MATCH "[^\n]*/libc\\.a" libc "${files}")
  else()
    message(FATAL_ERROR
            "Relinking ${QRBMP_RELINK_BINARY} needs musl-dev ${version} for ${arch}, the C library "
            "it was linked with, and it is neither installed at that version nor found as "
            "${deb_name} (named with -D MUSL_DEB=FILE, or in the folder QRBMP_DOWNLOADS names, "
            "or in the current folder). On Debian 12, apt-get download musl-dev:${arch}=${version} "
            "fetches it, while bookworm still has that version; a qrbmp checkout that built the "
            "release keeps it in its downloads folder.")
  endif()
  if(NOT libc)
    message(FATAL_ERROR "musl-dev ${version} for ${arch} holds no libc.a")
  endif()
  get_filename_component(musl_lib "${libc}" DIRECTORY)
  get_filename_component(triple "${musl_lib}" NAME)
  get_filename_component(musl_include "${musl_lib}/../../include/${triple}" ABSOLUTE)
endif()

# qrbmp_place(VARIABLE VALUE...): the values with the record's placeholders
# replaced by this build's folders.
function(qrbmp_place variable)
  set(placed)
  foreach(value IN LISTS ARGN)
    string(REPLACE "<MUSL_INCLUDE>" "${musl_include}" value "${value}")
    string(REPLACE "<MUSL_LIB>" "${musl_lib}" value "${value}")
    string(REPLACE "<BUILD>" "${build}" value "${value}")
    string(REPLACE "<SOURCE>" "${kit}/.." value "${value}")
    list(APPEND placed "${value}")
  endforeach()
  set(${variable} "${placed}" PARENT_SCOPE)
endfunction()

# libqrencode's source, where the release build had it: the tarball's one
# folder, or the tarball's top where it has more.
set(source "${build}/qrencode-build/src/qrencode_build")
file(MAKE_DIRECTORY "${build}/qrencode-build/src")
file(ARCHIVE_EXTRACT INPUT "${TARBALL}" DESTINATION "${build}/unpacked")
file(GLOB top LIST_DIRECTORIES true "${build}/unpacked/*")
list(LENGTH top entries)
if(entries EQUAL 1 AND IS_DIRECTORY "${top}")
  file(RENAME "${top}" "${source}")
  file(REMOVE_RECURSE "${build}/unpacked")
else()
  file(RENAME "${build}/unpacked" "${source}")
endif()
if(NOT EXISTS "${source}/CMakeLists.txt")
  message(FATAL_ERROR "${TARBALL} holds no CMakeLists.txt at its top or in its one folder: it is "
                      "not libqrencode's source")
endif()

# The recorded C flags, as one command line: each quoted where it holds more
# than plain characters (a folder with a space).
qrbmp_place(flags ${QRBMP_RELINK_C_FLAGS})
set(c_flags)
foreach(flag IN LISTS flags)
  if(flag MATCHES "[^-A-Za-z0-9_./=,+:]")
    string(REPLACE "\\" "\\\\" flag "${flag}")
    string(REPLACE "\"" "\\\"" flag "${flag}")
    set(flag "\"${flag}\"")
  endif()
  string(APPEND c_flags " ${flag}")
endforeach()
string(STRIP "${c_flags}" c_flags)
qrbmp_place(options ${QRBMP_RELINK_QRENCODE_OPTIONS})

# Built as the release built it: that compiler and those flags alone (no
# build type adds to them), checks compiled but not linked, as a static
# library installed into qrencode/.
message(STATUS "Building libqrencode from ${TARBALL}")
set(qrencode_build "${build}/qrencode-build/src/qrencode_build-build")
qrbmp_run("Configuring libqrencode" "${build}/qrencode-configure.log"
          "${CMAKE_COMMAND}" -S "${source}" -B "${qrencode_build}" -G "Unix Makefiles"
          -DCMAKE_SYSTEM_NAME=${QRBMP_RELINK_SYSTEM} -DCMAKE_C_COMPILER=${QRBMP_RELINK_C_COMPILER}
          "-DCMAKE_C_FLAGS=${c_flags}" -DCMAKE_BUILD_TYPE=
          -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY
          "-DCMAKE_INSTALL_PREFIX=${build}/qrencode" ${options})
qrbmp_run("Building libqrencode" "${build}/qrencode-build.log"
          "${CMAKE_COMMAND}" --build "${qrencode_build}")
qrbmp_run("Installing libqrencode" "${build}/qrencode-install.log"
          "${CMAKE_COMMAND}" --install "${qrencode_build}")
if(NOT EXISTS "${build}/${QRBMP_RELINK_LIBQRENCODE}")
  message(FATAL_ERROR "libqrencode's build left no ${QRBMP_RELINK_LIBQRENCODE}")
endif()

# qrbmp's own code where the link command reads it, and the link.
set(inputs ${QRBMP_RELINK_INPUTS})
while(inputs)
  list(POP_FRONT inputs name place)
  get_filename_component(folder "${build}/${place}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${kit}/${name}" "${build}/${place}")
endwhile()
message(STATUS "Linking ${QRBMP_RELINK_BINARY}")
qrbmp_place(link ${QRBMP_RELINK_LINK})
qrbmp_run("Linking ${QRBMP_RELINK_BINARY}" "${build}/link.log" ${link})
file(COPY_FILE "${build}/${QRBMP_RELINK_BINARY}" "${OUT}/${QRBMP_RELINK_BINARY}")
file(SHA256 "${TARBALL}" tarball_sha256)
message(STATUS "Relinked ${OUT}/${QRBMP_RELINK_BINARY} with libqrencode from ${TARBALL} "
               "(SHA-256 ${tarball_sha256})")
