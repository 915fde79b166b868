# SPDX-License-Identifier: BSD-2-Clause
# Builds a UEFI application with gnu-efi: g++ compiles freestanding C++20 into
# a position-independent ELF shared object with 16-bit wide characters, linked
# with gnu-efi's start-up object and linker script, and objcopy turns it into
# a PE32+ image of the EFI application subsystem (10).
#
#   corvane_gnu_efi_app(<name>
#     SOURCES <sources...>
#     [INCLUDES <include dirs...>]
#     [DEFINES <defines...>]
#     [FLAGS <extra compiler flags...>])
#
# The result is ${CORVANE_IMAGE_DIR}/<name>.efi, with <name>.so and <name>.map
# (the ELF form and its link map) beside it. The image checker runs on it
# when the build has one.

set(CORVANE_GNU_EFI_INCLUDE /usr/include/efi CACHE PATH "gnu-efi headers")
set(CORVANE_GNU_EFI_LIB /usr/lib CACHE PATH "gnu-efi start-up object, linker script and libraries")
find_program(CORVANE_GXX NAMES g++ REQUIRED)
find_program(CORVANE_LD NAMES ld.bfd ld REQUIRED)
find_program(CORVANE_OBJCOPY NAMES objcopy REQUIRED)

set(CORVANE_GNU_EFI_CXXFLAGS
  -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-stack-protector
  -mno-red-zone -fpic -fshort-wchar -fno-threadsafe-statics -fno-use-cxa-atexit
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  # gnu-efi's _relocate applies only R_X86_64_RELATIVE: every symbol is kept
  # local to the image so no other kind of dynamic relocation is emitted.
  -fvisibility=hidden -fno-gnu-unique
  -DGNU_EFI_USE_MS_ABI
  -O2 -g0
  -Wall -Wextra -Werror
)

function(corvane_gnu_efi_app NAME)
  cmake_parse_arguments(APP "" "" "SOURCES;INCLUDES;DEFINES;FLAGS" ${ARGN})
  set(objdir ${CMAKE_BINARY_DIR}/gnu-efi-objects/${NAME})
  set(incs -I${CORVANE_GNU_EFI_INCLUDE} -I${CORVANE_GNU_EFI_INCLUDE}/x86_64)
  foreach(i IN LISTS APP_INCLUDES)
    list(APPEND incs -I${i})
  endforeach()
  set(defs)
  foreach(d IN LISTS APP_DEFINES)
    list(APPEND defs -D${d})
  endforeach()

  set(objects)
  foreach(src IN LISTS APP_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(stem ${src} NAME_WE)
    set(obj ${objdir}/${stem}.o)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${CORVANE_GXX} ${CORVANE_GNU_EFI_CXXFLAGS} ${APP_FLAGS} ${defs} ${incs}
              -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "gnu-efi c++ ${NAME}: ${src}"
      VERBATIM)
    corvane_compile_entry(${abs} ${obj} ${CORVANE_GXX} ${CORVANE_GNU_EFI_CXXFLAGS} ${APP_FLAGS} ${defs}
                          ${incs} -c ${abs} -o ${obj})
    list(APPEND objects ${obj})
  endforeach()

  set(so ${CORVANE_IMAGE_DIR}/${NAME}.so)
  set(map ${CORVANE_IMAGE_DIR}/${NAME}.map)
  set(image ${CORVANE_IMAGE_DIR}/${NAME}.efi)
  add_custom_command(
    OUTPUT ${so} ${map}
    COMMAND ${CORVANE_LD} -nostdlib -znocombreloc -z noexecstack --build-id=none
            -T ${CORVANE_GNU_EFI_LIB}/elf_x86_64_efi.lds
            -shared -Bsymbolic --no-undefined -Map=${map}
            ${CORVANE_GNU_EFI_LIB}/crt0-efi-x86_64.o ${objects}
            -L${CORVANE_GNU_EFI_LIB} -lefi -lgnuefi
            -o ${so}
    DEPENDS ${objects}
    COMMENT "gnu-efi link ${NAME}.so"
    VERBATIM)
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${CORVANE_OBJCOPY}
            -j .text -j .sdata -j .data -j .dynamic -j .dynsym
            -j .rel -j .rela -j .rel.* -j .rela.* -j .reloc
            --target efi-app-x86_64 --subsystem=10
            ${so} ${image}
    DEPENDS ${so}
    COMMENT "objcopy ${NAME}.efi"
    VERBATIM)

  corvane_add_image_target(${NAME} ${image} 10)
endfunction()
