// SPDX-License-Identifier: BSD-2-Clause
// The three PEI modules the ROM carries, in dispatch order. The build passes
// each image's path.
  .section .rodata.images, "a"
  .p2align 4
  .globl RouterImage, RouterImageEnd, RecorderImage, RecorderImageEnd
  .globl SleepResumeImage, SleepResumeImageEnd
RouterImage:
  .incbin ROUTER_IMAGE
RouterImageEnd:
  .p2align 4
RecorderImage:
  .incbin RECORDER_IMAGE
RecorderImageEnd:
  .p2align 4
SleepResumeImage:
  .incbin SLEEP_RESUME_IMAGE
SleepResumeImageEnd:
