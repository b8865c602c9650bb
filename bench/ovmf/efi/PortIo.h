// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  x86 port I/O, for QEMU's debug console and fw_cfg interfaces and the PCI
  configuration mechanism at CF8h/CFCh.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

// Each access is an ordering point (a PAM change, a power cut, a console
// byte): the "memory" clobber keeps the compiler from moving memory
// accesses across it.

inline VOID IoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port) : "memory");
}

inline VOID IoWrite16(UINT16 Port, UINT16 Value) {
  __asm__ volatile("outw %0, %1" : : "a"(Value), "Nd"(Port) : "memory");
}

inline VOID IoWrite32(UINT16 Port, UINT32 Value) {
  __asm__ volatile("outl %0, %1" : : "a"(Value), "Nd"(Port) : "memory");
}

inline UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}
