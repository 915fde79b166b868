// SPDX-License-Identifier: BSD-2-Clause
// Saving and restoring the interrupt flag, built on the arch layer's three
// primitives so that the firmware and the fake machine share one version.
#include "Arch.h"

BOOLEAN SaveAndDisableInterrupts() {
  BOOLEAN State = GetInterruptState();
  DisableInterrupts();
  return State;
}

void SetInterruptState(BOOLEAN State) {
  if (State) {
    EnableInterrupts();
  } else {
    DisableInterrupts();
  }
}
