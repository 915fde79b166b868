# SPDX-License-Identifier: BSD-2-Clause
# A target that needs one or two headers of another folder reads them through
# an include folder of its own holding links to just those headers, each under
# its owner's name, and nothing else of that folder:
#
#   corvane_owned_headers(<target> <PUBLIC|PRIVATE> <owner>/<header>=<path> ...)
#   corvane_owned_headers(corvane_sim_s3 PUBLIC
#     sleep-resume/S3ResumeRecords.h=${CMAKE_SOURCE_DIR}/firmware/sleep-resume/S3ResumeRecords.h)
#
# and includes them as "sleep-resume/S3ResumeRecords.h".
function(corvane_owned_headers TARGET SCOPE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${TARGET}-headers)
  foreach(pair IN LISTS ARGN)
    string(REPLACE "=" ";" parts ${pair})
    list(GET parts 0 name)
    list(GET parts 1 path)
    get_filename_component(folder ${dir}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${path} ${dir}/${name} SYMBOLIC COPY_ON_ERROR)
  endforeach()
  target_include_directories(${TARGET} ${SCOPE} ${dir})
endfunction()
