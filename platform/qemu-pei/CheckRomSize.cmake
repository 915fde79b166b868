# SPDX-License-Identifier: BSD-2-Clause
# The flat ROM must be exactly the size QEMU maps below 4 GiB, with the reset
# vector in its last 16 bytes: a linker script that moved a section into the
# gap would change the size.
file(SIZE ${ROM} size)
if(NOT size EQUAL SIZE)
  file(REMOVE ${ROM})
  message(FATAL_ERROR "${ROM} is ${size} bytes, not ${SIZE}")
endif()
