# SPDX-License-Identifier: BSD-2-Clause
# Rules that build the firmware module images: clang++ for x86_64-unknown-windows,
# freestanding C++20, linked by lld-link into PE32+ images with base relocations.
#
#   corvane_firmware_image(<name>
#     ENTRY <symbol>
#     SOURCES <module sources...>
#     [SUPPORT_DEFINES <defines for this module's copy of the support library>]
#     [SUBSYSTEM <efi_boot_service_driver|efi_application|...>]
#     [TEST_IMAGE])
#
# The result is ${CORVANE_IMAGE_DIR}/<name>.efi with <name>.map and <name>.pdb
# beside it; a TEST_IMAGE (one that only tests and benchmarks run) goes to
# ${CORVANE_TEST_IMAGE_DIR} instead, so that build/images holds what ships. The support library is compiled into every image with the
# module's own defines, so each module carries its own copy and its own state;
# function-level sections with /opt:ref keep only what the module uses.
#
# Size: the images are built for size (-Oz); a source whose speed matters more
# than its bytes names its own flags with corvane_firmware_source_flags().
# Sections are aligned to 4 KiB in memory, which every UEFI and PI PE loader
# accepts and which lets a loader that protects images map code read-only and
# data non-executable section by section; in the file they are packed at
# 32-byte boundaries, since a loader copies each section from the file to its
# address and never maps the file itself (only execute-in-place from a firmware
# volume would need the file laid out like memory).
#
# Debug information: CodeView in <name>.pdb. The image holds only a debug
# directory record that names the PDB without a folder (/pdbaltpath), so no
# build path is written into it and tools find the PDB beside the image:
#   cd build/images && llvm-symbolizer --obj=status-router.efi 0x1234
# The debug information does not change the code.

# The compiler is CORVANE_CLANGXX, found by the top-level CMakeLists.txt.
find_program(CORVANE_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(CORVANE_FIRMWARE_CXXFLAGS
  --target=x86_64-unknown-windows
  -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-stack-protector
  -mno-red-zone -fshort-wchar -mno-stack-arg-probe
  -mgeneral-regs-only -fno-threadsafe-statics -fno-use-cxa-atexit
  -ffunction-sections -fdata-sections
  -g -gcodeview
  # __FILE__ in assertion lines names the source relative to the project root,
  # whatever folder the project was cloned into, while the compiler is given
  # absolute paths (and so writes them into the dependency files, which the
  # build reads relative to the build folder).
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=
  -Wall -Wextra -Werror -Wno-unused-parameter -Wglobal-constructors
)

# The optimization of every firmware source without flags of its own.
set(CORVANE_FIRMWARE_OPTIMIZATION -Oz -fno-jump-tables)

# corvane_firmware_source_flags(<source> <flags...>): the flags this source is
# compiled with in every image, in place of CORVANE_FIRMWARE_OPTIMIZATION.
function(corvane_firmware_source_flags SOURCE)
  get_filename_component(abs ${SOURCE} ABSOLUTE)
  set_property(GLOBAL PROPERTY CORVANE_FIRMWARE_FLAGS:${abs} ${ARGN})
endfunction()

define_property(GLOBAL PROPERTY CORVANE_IMAGE_TARGETS
  BRIEF_DOCS "image targets" FULL_DOCS "Every PE32+ image the build makes")
define_property(GLOBAL PROPERTY CORVANE_SUPPORT_SOURCES
  BRIEF_DOCS "support sources" FULL_DOCS "Sources of the firmware support library")
define_property(GLOBAL PROPERTY CORVANE_SUPPORT_LOGIC_SOURCES
  BRIEF_DOCS "support logic sources"
  FULL_DOCS "The support library's sources that host builds compile over the fake machine")

# Compiles one source for the firmware target; gives the object path in OUT_VAR.
function(corvane_firmware_object OUT_VAR NAME SOURCE)
  cmake_parse_arguments(OBJ "" "" "DEFINES;INCLUDES" ${ARGN})
  get_filename_component(abs ${SOURCE} ABSOLUTE)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
  string(MAKE_C_IDENTIFIER ${rel} stem)
  set(obj ${CMAKE_BINARY_DIR}/firmware-objects/${NAME}/${stem}.obj)
  set(defs)
  foreach(d IN LISTS OBJ_DEFINES)
    list(APPEND defs -D${d})
  endforeach()
  set(incs -I${CORVANE_FIRMWARE_INCLUDE} -I${CMAKE_SOURCE_DIR}/firmware/support/include)
  foreach(i IN LISTS OBJ_INCLUDES)
    list(APPEND incs -I${i})
  endforeach()
  get_property(flags GLOBAL PROPERTY CORVANE_FIRMWARE_FLAGS:${abs})
  if(NOT flags)
    set(flags ${CORVANE_FIRMWARE_OPTIMIZATION})
  endif()
  add_custom_command(
    OUTPUT ${obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/firmware-objects/${NAME}
    COMMAND ${CORVANE_CLANGXX} ${CORVANE_FIRMWARE_CXXFLAGS} ${flags} ${defs} ${incs}
            -fstack-usage -MD -MF ${obj}.d -c ${abs} -o ${obj}
    DEPENDS ${abs}
    DEPFILE ${obj}.d
    COMMENT "firmware c++ ${NAME}: ${rel}"
    VERBATIM)
  corvane_compile_entry(${abs} ${obj} ${CORVANE_CLANGXX} ${CORVANE_FIRMWARE_CXXFLAGS} ${flags} ${defs}
                        ${incs} -c ${abs} -o ${obj})
  set(${OUT_VAR} ${obj} PARENT_SCOPE)
endfunction()

function(corvane_firmware_image NAME)
  cmake_parse_arguments(FW "TEST_IMAGE" "ENTRY;SUBSYSTEM" "SOURCES;SUPPORT_DEFINES;DEFINES;INCLUDES" ${ARGN})
  if(NOT FW_ENTRY)
    message(FATAL_ERROR "corvane_firmware_image(${NAME}): ENTRY is required")
  endif()
  if(NOT FW_SUBSYSTEM)
    set(FW_SUBSYSTEM efi_boot_service_driver)
  endif()
  get_property(support_sources GLOBAL PROPERTY CORVANE_SUPPORT_SOURCES)

  set(objects)
  foreach(src IN LISTS FW_SOURCES)
    corvane_firmware_object(obj ${NAME} ${src} DEFINES ${FW_DEFINES} INCLUDES ${FW_INCLUDES})
    list(APPEND objects ${obj})
  endforeach()
  foreach(src IN LISTS support_sources)
    corvane_firmware_object(obj ${NAME} ${src} DEFINES ${FW_SUPPORT_DEFINES})
    list(APPEND objects ${obj})
  endforeach()

  set(dir ${CORVANE_IMAGE_DIR})
  if(FW_TEST_IMAGE)
    set(dir ${CORVANE_TEST_IMAGE_DIR})
    # A build folder from before test images had their own folder keeps no
    # stale copy among the shipped ones.
    file(REMOVE ${CORVANE_IMAGE_DIR}/${NAME}.efi ${CORVANE_IMAGE_DIR}/${NAME}.map
         ${CORVANE_IMAGE_DIR}/${NAME}.pdb)
  endif()
  set(image ${dir}/${NAME}.efi)
  set(map ${dir}/${NAME}.map)
  set(pdb ${dir}/${NAME}.pdb)
  add_custom_command(
    OUTPUT ${image} ${map} ${pdb}
    COMMAND ${CORVANE_LLD_LINK} /nologo /subsystem:${FW_SUBSYSTEM} /dll /nodefaultlib
            /entry:${FW_ENTRY} /machine:x64 /opt:ref /opt:noicf
            /filealign:0x20 /brepro
            /debug /pdb:${pdb} /pdbaltpath:%_PDB%
            /map:${map} /implib:${CMAKE_BINARY_DIR}/firmware-objects/${NAME}/${NAME}.lib
            /out:${image} ${objects}
    DEPENDS ${objects}
    COMMENT "lld-link ${NAME}.efi"
    VERBATIM)

  if(FW_SUBSYSTEM STREQUAL "efi_application")
    set(subsystem_number 10)
  elseif(FW_SUBSYSTEM STREQUAL "efi_runtime_driver")
    set(subsystem_number 12)
  else()
    set(subsystem_number 11)
  endif()
  corvane_add_image_target(${NAME} ${image} ${subsystem_number})
endfunction()

# The target that stands for one finished image: the image itself and, once the
# checker is part of the build, a stamp that says it passed the checker
# (PE32+, x86-64, the right subsystem, an entry point, relocations where needed).
function(corvane_add_image_target NAME IMAGE SUBSYSTEM_NUMBER)
  set(outputs ${IMAGE})
  if(TARGET pecheck)
    set(stamp ${CMAKE_BINARY_DIR}/image-checks/${NAME}.checked)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND $<TARGET_FILE:pecheck> --subsystem ${SUBSYSTEM_NUMBER} --quiet ${IMAGE}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/image-checks
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${IMAGE} pecheck
      COMMENT "pecheck ${NAME}.efi"
      VERBATIM)
    list(APPEND outputs ${stamp})
  endif()
  add_custom_target(${NAME} ALL DEPENDS ${outputs})
  set_property(GLOBAL APPEND PROPERTY CORVANE_IMAGE_TARGETS ${NAME})
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt, in name
# order: each area of tests/ and bench/ plugs in by having its own folder.
function(corvane_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
