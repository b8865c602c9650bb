// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The descriptor that starts the data of a time-based authenticated
  variable write (EFI_VARIABLE_AUTHENTICATION_2): a time stamp, then a
  WIN_CERTIFICATE_UEFI_GUID of type EFI_CERT_TYPE_PKCS7_GUID whose
  certificate data is a DER PKCS#7 SignedData over the variable's name,
  vendor GUID, attributes, the time stamp and the new value, which follows
  the descriptor. Layout only: the firmware around the driver (the host
  model's variable services, the operating system's signed writes) reads
  and writes these; the driver never does.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

struct EFI_TIME {
  UINT16 Year;
  UINT8  Month;
  UINT8  Day;
  UINT8  Hour;
  UINT8  Minute;
  UINT8  Second;
  UINT8  Pad1;
  UINT32 Nanosecond;
  INT16  TimeZone;
  UINT8  Daylight;
  UINT8  Pad2;
};
static_assert(sizeof(EFI_TIME) == 16, "EFI_TIME is 16 bytes");
static_assert(offsetof(EFI_TIME, Nanosecond) == 8, "EFI_TIME.Nanosecond");
static_assert(offsetof(EFI_TIME, TimeZone) == 12, "EFI_TIME.TimeZone");

constexpr UINT16 WIN_CERT_REVISION      = 0x0200;
constexpr UINT16 WIN_CERT_TYPE_EFI_GUID = 0x0EF1;

struct WIN_CERTIFICATE {
  UINT32 dwLength;  // the whole certificate, this header included
  UINT16 wRevision;
  UINT16 wCertificateType;
};
static_assert(sizeof(WIN_CERTIFICATE) == 8, "WIN_CERTIFICATE is 8 bytes");

struct WIN_CERTIFICATE_UEFI_GUID {
  WIN_CERTIFICATE Hdr;
  EFI_GUID        CertType;
  UINT8           CertData[1];  // dwLength - 24 bytes
};
constexpr UINTN WIN_CERTIFICATE_UEFI_GUID_HEADER_SIZE = offsetof(WIN_CERTIFICATE_UEFI_GUID, CertData);
static_assert(offsetof(WIN_CERTIFICATE_UEFI_GUID, CertType) == 8, "CertType follows the header");
static_assert(WIN_CERTIFICATE_UEFI_GUID_HEADER_SIZE == 24, "CertData at 24");

struct EFI_VARIABLE_AUTHENTICATION_2 {
  EFI_TIME                  TimeStamp;
  WIN_CERTIFICATE_UEFI_GUID AuthInfo;
};
// Where the certificate data starts: the smallest descriptor with any.
constexpr UINTN AUTHENTICATION_2_CERT_DATA_OFFSET =
    offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo) + WIN_CERTIFICATE_UEFI_GUID_HEADER_SIZE;
static_assert(offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo) == 16, "AuthInfo follows the time");
static_assert(AUTHENTICATION_2_CERT_DATA_OFFSET == 40, "the signature starts 40 bytes in");

// EFI_CERT_TYPE_PKCS7_GUID: the certificate data is a PKCS#7 SignedData.
inline constexpr EFI_GUID gEfiCertPkcs7Guid = {
    0x4AAFD29D, 0x68DF, 0x49EE, {0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7}};
