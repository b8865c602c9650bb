// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  What the operating system's signed writes carry (OsStages.def's Sign
  steps): the new value a step names (hex bytes, or an OS_PAYLOAD), and
  the fixed part of the descriptor that starts a time-based authenticated
  write, which the OS's signer and the delete-shaped Setup lay out alike.
  Freestanding: the rules' model, the host platform and the tool that signs
  the Linux build's writes all take the bytes from here.
**/
#pragma once

#include "bench/tables/FreshSetup.h"
#include "bench/tables/OsStages.h"
#include "platform/UefiAuthenticatedVariables.h"

// The new values a Sign step may name.
enum class OS_PAYLOAD : UINT8 {
#define OS_PAYLOAD(Name, Meaning) Name,
#include "bench/tables/OsStages.def"
};

/** The OS_PAYLOAD called Name into *Payload; returns false when there is none. **/
constexpr BOOLEAN OsPayloadOfName(const CHAR8 *Name, OS_PAYLOAD *Payload) {
#define OS_PAYLOAD(Name_, Meaning)   \
  if (SameText(Name, #Name_)) {      \
    *Payload = OS_PAYLOAD::Name_;    \
    return true;                     \
  }
#include "bench/tables/OsStages.def"
  return false;
}

// The bytes of the delete-shaped Setup's certificate data after its header.
constexpr UINT8 DELETE_SHAPE_FILLER = 0xA5;

/** Stores Value at Bytes, Size bytes little-endian. **/
constexpr VOID PutLittleEndian(UINT8 *Bytes, UINT64 Value, UINTN Size) {
  for (UINTN Index = 0; Index < Size; Index++) {
    Bytes[Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
}

/**
  Writes the descriptor's fixed part (AUTHENTICATION_2_CERT_DATA_OFFSET
  bytes) at Bytes: Time, then a WIN_CERTIFICATE_UEFI_GUID header of type
  EFI_CERT_TYPE_PKCS7_GUID for CertificateDataSize bytes of certificate data.
**/
constexpr VOID PutDescriptorHead(UINT8 *Bytes, const EFI_TIME &Time, UINTN CertificateDataSize) {
  PutLittleEndian(Bytes + 0, Time.Year, 2);
  Bytes[2] = Time.Month;
  Bytes[3] = Time.Day;
  Bytes[4] = Time.Hour;
  Bytes[5] = Time.Minute;
  Bytes[6] = Time.Second;
  Bytes[7] = Time.Pad1;
  PutLittleEndian(Bytes + 8, Time.Nanosecond, 4);
  PutLittleEndian(Bytes + 12, static_cast<UINT16>(Time.TimeZone), 2);
  Bytes[14]    = Time.Daylight;
  Bytes[15]    = Time.Pad2;
  UINT8 *Cert  = Bytes + offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo);
  PutLittleEndian(Cert + 0, WIN_CERTIFICATE_UEFI_GUID_HEADER_SIZE + CertificateDataSize, 4);
  PutLittleEndian(Cert + 4, WIN_CERT_REVISION, 2);
  PutLittleEndian(Cert + 6, WIN_CERT_TYPE_EFI_GUID, 2);
  PutLittleEndian(Cert + 8, gEfiCertPkcs7Guid.Data1, 4);
  PutLittleEndian(Cert + 12, gEfiCertPkcs7Guid.Data2, 2);
  PutLittleEndian(Cert + 14, gEfiCertPkcs7Guid.Data3, 2);
  for (UINTN Index = 0; Index < 8; Index++) {
    Cert[16 + Index] = gEfiCertPkcs7Guid.Data4[Index];
  }
}

// The largest new value a Sign step carries: a Setup record.
constexpr UINTN OS_PAYLOAD_MAX = SETUP_RECORD_SIZE;

/**
  The new value of a Sign step into Bytes (room for OS_PAYLOAD_MAX): its
  hex bytes, or the OS_PAYLOAD it names. Returns how many bytes, 0 for a
  signed delete, -1 when the argument is neither.
**/
constexpr INT32 StepPayload(const OS_STEP &Step, UINT8 *Bytes) {
  OS_PAYLOAD Payload{};
  if (!OsPayloadOfName(Step.Argument, &Payload)) {
    return StepHexBytes(Step.Argument, Bytes, OS_PAYLOAD_MAX);
  }
  switch (Payload) {
    case OS_PAYLOAD::FRESH_SETUP: FillFreshSetup(Bytes); break;
    case OS_PAYLOAD::DELETE_SHAPED_SETUP:
      // A bare descriptor of a fixed time (a user is present: its time and
      // signature go unchecked); the certificate's data is filler to the end.
      PutDescriptorHead(Bytes, EFI_TIME{2026, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},
                        SETUP_RECORD_SIZE - AUTHENTICATION_2_CERT_DATA_OFFSET);
      for (UINTN Index = AUTHENTICATION_2_CERT_DATA_OFFSET; Index < SETUP_RECORD_SIZE; Index++) {
        Bytes[Index] = DELETE_SHAPE_FILLER;
      }
      break;
  }
  return static_cast<INT32>(SETUP_RECORD_SIZE);
}

/** True when every Sign step's argument reads as a new value. **/
constexpr BOOLEAN EverySignStepReads() {
  for (const OS_STEP &Step : OS_STEPS) {
    UINT8 Bytes[OS_PAYLOAD_MAX]{};
    if (Step.Operation == OS_OPERATION::Sign && StepPayload(Step, Bytes) < 0) {
      return false;
    }
  }
  return true;
}
static_assert(EverySignStepReads(),
              "OsStages.def: a Sign step's argument is neither hex bytes nor an OS_PAYLOAD's name");
