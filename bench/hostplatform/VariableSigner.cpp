// SPDX-License-Identifier: BSD-2-Clause-Patent
// Signed variable writes with OpenSSL.
#include "bench/hostplatform/VariableSigner.h"

#include "bench/tables/OsPayloads.h"

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <stdexcept>

namespace HostModel {

struct VariableSigner::KEYS {
  EVP_PKEY *Key         = nullptr;
  X509     *Certificate = nullptr;
  ~KEYS() {
    X509_free(Certificate);
    EVP_PKEY_free(Key);
  }
};

namespace {

/** The content of the DER element at Der (its tag and length skipped); advances *At past it. **/
std::vector<UINT8> DerContent(const std::vector<UINT8> &Der, size_t *At) {
  if (*At + 2 > Der.size()) {
    throw std::runtime_error("truncated DER");
  }
  size_t       Index  = *At + 1;
  size_t       Length = Der[Index++];
  if ((Length & 0x80) != 0) {
    const size_t Bytes = Length & 0x7F;
    Length             = 0;
    for (size_t Byte = 0; Byte < Bytes; Byte++) {
      Length = Length << 8 | Der.at(Index++);
    }
  }
  if (Index + Length > Der.size()) {
    throw std::runtime_error("truncated DER");
  }
  *At = Index + Length;
  return {Der.begin() + static_cast<std::ptrdiff_t>(Index),
          Der.begin() + static_cast<std::ptrdiff_t>(Index + Length)};
}

/** The SignedData inside a ContentInfo: UEFI's descriptor carries it bare. **/
std::vector<UINT8> BareSignedData(const std::vector<UINT8> &ContentInfo) {
  size_t                   At   = 0;
  const std::vector<UINT8> Body = DerContent(ContentInfo, &At);  // SEQUENCE
  size_t                   In   = 0;
  (void)DerContent(Body, &In);                                 // the content type's OID
  return DerContent(Body, &In);                                // [0] EXPLICIT: the SignedData

}

void Append(std::vector<UINT8> *Bytes, const VOID *From, UINTN Size) {
  const auto *Start = static_cast<const UINT8 *>(From);
  Bytes->insert(Bytes->end(), Start, Start + Size);
}

/** The descriptor's fixed part: the time, then a PKCS#7 certificate header for CertificateSize bytes. **/
std::vector<UINT8> DescriptorHead(const EFI_TIME &Time, UINTN CertificateSize) {
  std::vector<UINT8> Head(AUTHENTICATION_2_CERT_DATA_OFFSET);
  PutDescriptorHead(Head.data(), Time, CertificateSize);
  return Head;
}

}  // namespace

VariableSigner::VariableSigner(const std::string &CommonName) : mKeys(std::make_unique<KEYS>()) {
  mKeys->Key         = EVP_RSA_gen(2048);
  mKeys->Certificate = X509_new();
  X509 *Certificate  = mKeys->Certificate;
  if (mKeys->Key == nullptr || Certificate == nullptr) {
    throw std::runtime_error("no key");
  }
  X509_set_version(Certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(Certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(Certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(Certificate), 3600L * 24 * 365);
  X509_NAME *Name = X509_get_subject_name(Certificate);
  X509_NAME_add_entry_by_txt(Name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>(CommonName.c_str()), -1, -1, 0);
  X509_set_issuer_name(Certificate, Name);
  X509_set_pubkey(Certificate, mKeys->Key);
  if (X509_sign(Certificate, mKeys->Key, EVP_sha256()) == 0) {
    throw std::runtime_error("cannot sign the certificate");
  }
}

VariableSigner::~VariableSigner() = default;

std::vector<UINT8> VariableSigner::Sign(const CHAR16 *Name, const EFI_GUID &Guid,
                                        UINT32 Attributes, const EFI_TIME &Time,
                                        const std::vector<UINT8> &Payload) const {
  // What the signature covers: the name without its terminator, the GUID,
  // the attributes, the time, the new value.
  std::vector<UINT8> Signed;
  UINTN              Characters = 0;
  while (Name[Characters] != 0) {
    Characters++;
  }
  Append(&Signed, Name, Characters * sizeof(CHAR16));
  Append(&Signed, &Guid, sizeof(Guid));
  Append(&Signed, &Attributes, sizeof(Attributes));
  Append(&Signed, &Time, sizeof(Time));
  Append(&Signed, Payload.data(), Payload.size());

  const int Flags   = PKCS7_BINARY | PKCS7_DETACHED | PKCS7_NOATTR | PKCS7_NOSMIMECAP | PKCS7_PARTIAL;
  BIO      *Content = BIO_new_mem_buf(Signed.data(), static_cast<int>(Signed.size()));
  PKCS7    *Pkcs7   = PKCS7_sign(nullptr, nullptr, nullptr, nullptr, Flags);
  const bool Made   = Pkcs7 != nullptr &&
                    PKCS7_sign_add_signer(Pkcs7, mKeys->Certificate, mKeys->Key, EVP_sha256(),
                                          Flags) != nullptr &&
                    PKCS7_final(Pkcs7, Content, Flags) == 1;
  std::vector<UINT8> ContentInfo;
  if (Made) {
    UINT8    *Der    = nullptr;
    const int Length = i2d_PKCS7(Pkcs7, &Der);
    if (Length > 0) {
      ContentInfo.assign(Der, Der + Length);
    }
    OPENSSL_free(Der);
  }
  PKCS7_free(Pkcs7);
  BIO_free(Content);
  if (ContentInfo.empty()) {
    throw std::runtime_error("cannot sign the write");
  }
  const std::vector<UINT8> SignedData = BareSignedData(ContentInfo);
  std::vector<UINT8>       Data       = DescriptorHead(Time, SignedData.size());
  Data.insert(Data.end(), SignedData.begin(), SignedData.end());
  Data.insert(Data.end(), Payload.begin(), Payload.end());
  return Data;
}

std::vector<UINT8> VariableSigner::UnsignedDeleteShape(UINTN Size, const EFI_TIME &Time,
                                                       UINT8 Filler) {
  std::vector<UINT8> Data = DescriptorHead(Time, Size - AUTHENTICATION_2_CERT_DATA_OFFSET);
  Data.resize(Size, Filler);
  return Data;
}

EFI_TIME VariableSigner::Time(UINT32 Seconds) {
  EFI_TIME Time{};
  Time.Year   = 2026;
  Time.Month  = 1;
  Time.Day    = static_cast<UINT8>(1 + Seconds / 86400 % 28);
  Time.Hour   = static_cast<UINT8>(Seconds / 3600 % 24);
  Time.Minute = static_cast<UINT8>(Seconds / 60 % 60);
  Time.Second = static_cast<UINT8>(Seconds % 60);
  return Time;
}

}  // namespace HostModel
