// SPDX-License-Identifier: BSD-2-Clause-Patent
// The check of a time-based authenticated write, with OpenSSL's PKCS#7.
#include "bench/hostmodel/SignedWrite.h"

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

namespace HostModel {

namespace {

// The DER of the signedData content type (1.2.840.113549.1.7.2) and of the
// SHA-256 algorithm (2.16.840.1.101.3.4.2.1), as they stand in a SignedData.
constexpr UINT8 SIGNED_DATA_OID[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr UINT8 SHA256_OID[]      = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
// A SignedData with a two-byte length has its first digest algorithm's OID
// value 13 bytes in: SEQUENCE, INTEGER version, SET, SEQUENCE, OID tag and length.
constexpr UINTN DIGEST_OID_AT = 13;

template <typename T, void (*Free)(T *)>
struct Deleter {
  void operator()(T *Pointer) const { Free(Pointer); }
};
using Pkcs7Ptr  = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using StorePtr  = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using BioPtr    = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

/** The DER header of a tag with a two-byte length, Length bytes of content to follow. **/
std::vector<UINT8> LongHeader(UINT8 Tag, UINTN Length) {
  return {Tag, 0x82, static_cast<UINT8>(Length >> 8), static_cast<UINT8>(Length)};
}

/**
  The signature as a ContentInfo: the certificate data is normally a bare
  SignedData, which the variable driver wraps itself; one already wrapped
  stays as it is.
**/
std::vector<UINT8> AsContentInfo(const UINT8 *Signature, UINTN Size) {
  if (Size >= 4 + sizeof(SIGNED_DATA_OID) &&
      std::memcmp(Signature + 4, SIGNED_DATA_OID, sizeof(SIGNED_DATA_OID)) == 0) {
    return {Signature, Signature + Size};
  }
  std::vector<UINT8> Explicit = LongHeader(0xA0, Size);
  Explicit.insert(Explicit.end(), Signature, Signature + Size);
  std::vector<UINT8> Body(SIGNED_DATA_OID, SIGNED_DATA_OID + sizeof(SIGNED_DATA_OID));
  Body.insert(Body.end(), Explicit.begin(), Explicit.end());
  std::vector<UINT8> Info = LongHeader(0x30, Body.size());
  Info.insert(Info.end(), Body.begin(), Body.end());
  return Info;
}

/** The top of the signer's chain among the certificates the signed data carries. **/
X509 *TopLevelCertificate(X509 *Signer, STACK_OF(X509) * Carried) {
  X509 *Top = Signer;
  for (int Steps = 0; Steps < sk_X509_num(Carried) && X509_check_issued(Top, Top) != X509_V_OK;
       Steps++) {
    X509 *Issuer = nullptr;
    for (int Index = 0; Index < sk_X509_num(Carried); Index++) {
      X509 *Candidate = sk_X509_value(Carried, Index);
      if (Candidate != Top && X509_check_issued(Candidate, Top) == X509_V_OK) {
        Issuer = Candidate;
      }
    }
    if (Issuer == nullptr) {
      break;
    }
    Top = Issuer;
  }
  return Top;
}

/** Who signed: SHA-256 over the signer's common name and the top-level certificate's TBS part. **/
std::vector<UINT8> SignerIdentity(X509 *Signer, X509 *Top) {
  char      CommonName[256] = {};
  const int NameLength      = X509_NAME_get_text_by_NID(X509_get_subject_name(Signer),
                                                        NID_commonName, CommonName, sizeof(CommonName));
  UINT8    *Tbs             = nullptr;
  const int TbsLength       = i2d_re_X509_tbs(Top, &Tbs);
  std::vector<UINT8> Digest(EVP_MAX_MD_SIZE);
  unsigned           DigestLength = 0;
  EVP_MD_CTX        *Context      = EVP_MD_CTX_new();
  EVP_DigestInit_ex(Context, EVP_sha256(), nullptr);
  EVP_DigestUpdate(Context, CommonName, NameLength > 0 ? static_cast<size_t>(NameLength) : 0);
  EVP_DigestUpdate(Context, Tbs, TbsLength > 0 ? static_cast<size_t>(TbsLength) : 0);
  EVP_DigestFinal_ex(Context, Digest.data(), &DigestLength);
  EVP_MD_CTX_free(Context);
  OPENSSL_free(Tbs);
  Digest.resize(DigestLength);
  return Digest;
}

/** The bytes the signature covers: the name without its terminator, the GUID, the attributes, the time, the value. **/
std::vector<UINT8> Serialized(const CHAR16 *Name, const EFI_GUID &Guid, UINT32 Attributes,
                              const SIGNED_WRITE &Write) {
  UINTN Characters = 0;
  while (Name[Characters] != 0) {
    Characters++;
  }
  std::vector<UINT8> Bytes;
  const auto         Append = [&Bytes](const VOID *From, UINTN Size) {
    const auto *Start = static_cast<const UINT8 *>(From);
    Bytes.insert(Bytes.end(), Start, Start + Size);
  };
  Append(Name, Characters * sizeof(CHAR16));
  Append(&Guid, sizeof(Guid));
  Append(&Attributes, sizeof(Attributes));
  Append(&Write.TimeStamp, sizeof(Write.TimeStamp));
  Append(Write.Payload, Write.PayloadSize);
  return Bytes;
}

}  // namespace

EFI_STATUS ReadSignedWrite(const VOID *Data, UINTN DataSize, SIGNED_WRITE *Write) {
  if (DataSize < AUTHENTICATION_2_CERT_DATA_OFFSET) {
    return EFI_SECURITY_VIOLATION;
  }
  EFI_VARIABLE_AUTHENTICATION_2 Descriptor;
  std::memcpy(&Descriptor, Data, offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo.CertData));
  const UINTN CertificateLength = Descriptor.AuthInfo.Hdr.dwLength;
  const UINTN AuthInfoAt        = offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo);
  if (CertificateLength > DataSize - AuthInfoAt ||
      CertificateLength < WIN_CERTIFICATE_UEFI_GUID_HEADER_SIZE) {
    return EFI_SECURITY_VIOLATION;
  }
  const auto *Bytes    = static_cast<const UINT8 *>(Data);
  Write->TimeStamp     = Descriptor.TimeStamp;
  Write->Signature     = Bytes + AUTHENTICATION_2_CERT_DATA_OFFSET;
  Write->SignatureSize = CertificateLength - WIN_CERTIFICATE_UEFI_GUID_HEADER_SIZE;
  Write->Payload       = Bytes + AuthInfoAt + CertificateLength;
  Write->PayloadSize   = DataSize - AuthInfoAt - CertificateLength;
  return EFI_SUCCESS;
}

bool LaterTime(const EFI_TIME &First, const EFI_TIME &Second) {
  const auto Key = [](const EFI_TIME &Time) {
    return static_cast<UINT64>(Time.Year) << 40 | static_cast<UINT64>(Time.Month) << 32 |
           static_cast<UINT64>(Time.Day) << 24 | static_cast<UINT64>(Time.Hour) << 16 |
           static_cast<UINT64>(Time.Minute) << 8 | Time.Second;
  };
  return Key(First) > Key(Second);
}

EFI_STATUS VerifySignedWrite(const CHAR16 *Name, const EFI_GUID &Guid, UINT32 Attributes,
                             const SIGNED_WRITE &Write, const EFI_TIME *Previous,
                             std::vector<UINT8> *Signer) {
  const EFI_TIME &Time = Write.TimeStamp;
  if (Time.Pad1 != 0 || Time.Nanosecond != 0 || Time.TimeZone != 0 || Time.Daylight != 0 ||
      Time.Pad2 != 0) {
    return EFI_SECURITY_VIOLATION;
  }
  if (Previous != nullptr && !LaterTime(Time, *Previous)) {
    return EFI_SECURITY_VIOLATION;  // a replay of an older write
  }
  EFI_VARIABLE_AUTHENTICATION_2 Descriptor;
  std::memcpy(&Descriptor, Write.Signature - AUTHENTICATION_2_CERT_DATA_OFFSET,
              offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo.CertData));
  if (Descriptor.AuthInfo.Hdr.wCertificateType != WIN_CERT_TYPE_EFI_GUID ||
      !CompareGuid(Descriptor.AuthInfo.CertType, gEfiCertPkcs7Guid)) {
    return EFI_SECURITY_VIOLATION;
  }
  if (Write.SignatureSize >= DIGEST_OID_AT + sizeof(SHA256_OID) &&
      ((Write.Signature[1] & 0x82) != 0x82 ||
       std::memcmp(Write.Signature + DIGEST_OID_AT, SHA256_OID, sizeof(SHA256_OID)) != 0)) {
    return EFI_SECURITY_VIOLATION;  // only SHA-256 signatures are taken
  }

  const std::vector<UINT8> Info    = AsContentInfo(Write.Signature, Write.SignatureSize);
  const UINT8             *Reading = Info.data();
  Pkcs7Ptr Signed(d2i_PKCS7(nullptr, &Reading, static_cast<long>(Info.size())));
  if (!Signed || !PKCS7_type_is_signed(Signed.get())) {
    return EFI_SECURITY_VIOLATION;
  }
  STACK_OF(X509) *Signers = PKCS7_get0_signers(Signed.get(), nullptr, 0);
  if (Signers == nullptr || sk_X509_num(Signers) != 1) {
    sk_X509_free(Signers);
    return EFI_SECURITY_VIOLATION;
  }
  X509 *SignerCertificate = sk_X509_value(Signers, 0);
  sk_X509_free(Signers);
  X509    *Top = TopLevelCertificate(SignerCertificate, Signed->d.sign->cert);
  StorePtr Store(X509_STORE_new());
  X509_STORE_add_cert(Store.get(), Top);
  // The top-level certificate is trusted as it stands: no time checks, any purpose.
  X509_STORE_set_flags(Store.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  X509_STORE_set_purpose(Store.get(), X509_PURPOSE_ANY);
  const std::vector<UINT8> Content = Serialized(Name, Guid, Attributes, Write);
  BioPtr                   Input(BIO_new_mem_buf(Content.data(), static_cast<int>(Content.size())));
  if (PKCS7_verify(Signed.get(), nullptr, Store.get(), Input.get(), nullptr, PKCS7_BINARY) != 1) {
    return EFI_SECURITY_VIOLATION;
  }
  *Signer = SignerIdentity(SignerCertificate, Top);
  return EFI_SUCCESS;
}

}  // namespace HostModel
