// Writes the test platform's signature structure, as the platform publishes
// it (testplatform/SignatureStructure.h), to a file: the raw SMBIOS
// structure that QEMU's "-smbios file=" adds to the firmware's table.
//
//   SignatureBlob FILE
#include <cstdio>

#include "testplatform/SignatureStructure.h"

int main(int Argc, char **Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", Argv[0]);
    return 2;
  }
  UINT8 Structure[SIGNATURE_STRUCTURE_SIZE];
  BuildSignatureStructure(Structure, PLATFORM_SIGNATURE_HANDLE, PLATFORM_CAPABILITY_DWORD,
                          PLATFORM_STATE_BYTE);
  std::FILE *File = std::fopen(Argv[1], "wb");
  if (File == nullptr) {
    std::perror(Argv[1]);
    return 1;
  }
  const bool Written = std::fwrite(Structure, 1, sizeof(Structure), File) == sizeof(Structure);
  return std::fclose(File) == 0 && Written ? 0 : 1;
}
