// SPDX-License-Identifier: BSD-2-Clause-Patent
// The operating system's side of time-based authenticated variables: a key
// and a self-signed certificate of its own, made afresh (no key is kept
// anywhere), and the signed writes it makes with them, as a tool that
// signs variables for efivarfs lays them out: the EFI_VARIABLE_AUTHENTICATION_2
// descriptor (a bare SHA-256 PKCS#7 SignedData over the serialized write)
// followed by the new value.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/UefiAuthenticatedVariables.h"

namespace HostModel {

class VariableSigner {
 public:
  /** Makes a new RSA key and a self-signed certificate for CommonName. **/
  explicit VariableSigner(const std::string &CommonName);
  ~VariableSigner();
  VariableSigner(const VariableSigner &)            = delete;
  VariableSigner &operator=(const VariableSigner &) = delete;

  /**
    The data of a signed write of Payload to Name/Guid with Attributes at
    Time: the descriptor, then the payload. An empty payload is a delete.
  **/
  std::vector<UINT8> Sign(const CHAR16 *Name, const EFI_GUID &Guid, UINT32 Attributes,
                          const EFI_TIME &Time, const std::vector<UINT8> &Payload) const;

  /**
    Descriptor-shaped bytes with no signature at all: the time stamp and a
    PKCS#7 certificate whose data is Size - 40 bytes of Filler, so that they
    read as a descriptor with no new value (a delete) when written with a
    time-based authenticated attribute.
  **/
  static std::vector<UINT8> UnsignedDeleteShape(UINTN Size, const EFI_TIME &Time, UINT8 Filler);

  /** A time stamp as a signed write carries it: the seconds since 2026-01-01 as a date. **/
  static EFI_TIME Time(UINT32 Seconds);

 private:
  struct KEYS;
  std::unique_ptr<KEYS> mKeys;
};

}  // namespace HostModel
