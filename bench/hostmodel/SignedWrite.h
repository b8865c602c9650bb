// SPDX-License-Identifier: BSD-2-Clause-Patent
// A time-based authenticated variable write as the variable driver of
// firmware built with authenticated variables checks it: the descriptor's
// shape, its time stamp, its certificate type, the SHA-256 digest algorithm
// and the PKCS#7 signature over the serialized write (name, vendor GUID,
// attributes, time stamp, new value), checked against the top-level
// certificate the signed data itself carries. The signer it names becomes
// the owner of a variable it creates; later writes must come from the same
// signer, with a later time stamp.
#pragma once

#include <vector>

#include "platform/UefiAuthenticatedVariables.h"

namespace HostModel {

struct SIGNED_WRITE {
  EFI_TIME     TimeStamp;
  const UINT8 *Signature     = nullptr;  // the certificate data: a DER PKCS#7 SignedData
  UINTN        SignatureSize = 0;
  const UINT8 *Payload       = nullptr;  // the new value, after the descriptor
  UINTN        PayloadSize   = 0;
};

/**
  Reads the descriptor at the start of Data into *Write. Returns
  EFI_SECURITY_VIOLATION when Data is too short for one or its certificate
  length does not fit, as the variable driver does before anything else.
**/
EFI_STATUS ReadSignedWrite(const VOID *Data, UINTN DataSize, SIGNED_WRITE *Write);

/**
  Checks Write for the variable Name/Guid written with Attributes: the time
  stamp's unused fields zero and, when Previous is given, the time later
  than it; a PKCS#7 certificate; a SHA-256 SignedData whose signature over
  the serialized write verifies. On success stores in *Signer who signed it
  (a digest of the signer's common name and the top-level certificate) and
  returns EFI_SUCCESS; otherwise EFI_SECURITY_VIOLATION.
**/
EFI_STATUS VerifySignedWrite(const CHAR16 *Name, const EFI_GUID &Guid, UINT32 Attributes,
                             const SIGNED_WRITE &Write, const EFI_TIME *Previous,
                             std::vector<UINT8> *Signer);

/** True when First is later than Second, year to second. **/
bool LaterTime(const EFI_TIME &First, const EFI_TIME &Second);

}  // namespace HostModel
