# SPDX-License-Identifier: BSD-2-Clause-Patent
# FeatureSyncDxe's FFS file GUID, from its manifest (read by Manifest.cmake):
# the driver's identity in any platform's firmware volume, generated once,
# never changed. For C++ as an EFI_GUID initializer in the generated header
# bench/ovmf/efi/FileGuids.h (under ${CMAKE_BINARY_DIR}/generated), for the
# stand-in, which watches for the driver's file.
function(efi_guid_initializer Guid OutVar)
  string(REPLACE "-" "" Hex ${Guid})
  string(SUBSTRING ${Hex} 0 8 D1)
  string(SUBSTRING ${Hex} 8 4 D2)
  string(SUBSTRING ${Hex} 12 4 D3)
  set(Bytes)
  foreach(Index RANGE 16 30 2)
    string(SUBSTRING ${Hex} ${Index} 2 Byte)
    list(APPEND Bytes "0x${Byte}")
  endforeach()
  list(JOIN Bytes ", " Bytes)
  set(${OutVar} "{0x${D1}, 0x${D2}, 0x${D3}, {${Bytes}}}" PARENT_SCOPE)
endfunction()
efi_guid_initializer(${FEATURESYNC_DXE_FILE_GUID} FEATURESYNC_DXE_FILE_GUID_INITIALIZER)
configure_file(${CMAKE_SOURCE_DIR}/bench/ovmf/efi/FileGuids.h.in
               ${CMAKE_BINARY_DIR}/generated/bench/ovmf/efi/FileGuids.h @ONLY)
