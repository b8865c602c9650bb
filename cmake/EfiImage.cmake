# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds freestanding PE32+ images for x86-64 UEFI with clang and lld-link.
#
#   add_efi_image(<name> SUBSYSTEM <lld-link subsystem> ENTRY <symbol> SOURCES <files...>)
#
# produces ${CMAKE_BINARY_DIR}/<name>.efi and a target <name> built by default.

find_program(EFI_CXX NAMES clang++-14 clang++ REQUIRED)
find_program(EFI_LINK NAMES lld-link-14 lld-link REQUIRED)

set(EFI_CXX_FLAGS
  --target=x86_64-unknown-windows
  -std=c++20
  -ffreestanding -nostdlibinc
  -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-stack-protector -mno-red-zone -mno-stack-arg-probe
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-ident
  -Os
  ${FEATURESYNC_WARNINGS}
  -I${CMAKE_SOURCE_DIR}
  -I${CMAKE_BINARY_DIR}/generated)

set(EFI_LINK_FLAGS
  /nologo
  /nodefaultlib
  /dynamicbase
  /nxcompat
  /filealign:512
  /Brepro
  /opt:ref
  /debug:none
  # Read-only data shares the code's section: one 512-byte file block less,
  # and still nothing both writable and executable.
  /merge:.rdata=.text)

function(add_efi_image Name)
  cmake_parse_arguments(ARG "" "SUBSYSTEM;ENTRY" "SOURCES" ${ARGN})
  set(Objects)
  foreach(Source IN LISTS ARG_SOURCES)
    set(Object ${CMAKE_BINARY_DIR}/efi/${Name}/${Source}.obj)
    get_filename_component(ObjectDir ${Object} DIRECTORY)
    file(RELATIVE_PATH DepFile ${CMAKE_CURRENT_BINARY_DIR} ${Object}.d)
    add_custom_command(
      OUTPUT ${Object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ObjectDir}
      COMMAND ${EFI_CXX} ${EFI_CXX_FLAGS} -MD -MF ${Object}.d -MT ${Object}
              -c ${CMAKE_SOURCE_DIR}/${Source} -o ${Object}
      DEPENDS ${CMAKE_SOURCE_DIR}/${Source}
      DEPFILE ${DepFile}
      COMMENT "Compiling ${Source} for the ${Name} image"
      VERBATIM)
    list(APPEND Objects ${Object})
  endforeach()
  set(Image ${CMAKE_BINARY_DIR}/${Name}.efi)
  # A link that fails leaves no older image for the steps after it.
  add_custom_command(
    OUTPUT ${Image}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${Image}
    COMMAND ${EFI_LINK} ${EFI_LINK_FLAGS} /subsystem:${ARG_SUBSYSTEM} /entry:${ARG_ENTRY}
            /map:${CMAKE_BINARY_DIR}/efi/${Name}.map /out:${Image} ${Objects}
    DEPENDS ${Objects}
    COMMENT "Linking ${Name}.efi"
    VERBATIM)
  add_custom_target(${Name} ALL DEPENDS ${Image})
endfunction()
