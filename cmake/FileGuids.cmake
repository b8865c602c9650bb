# The FFS file GUIDs, kept here and nowhere else. FeatureSyncDxe's is the
# driver's identity in any platform's firmware volume: generated once, never
# changed. The platform stand-in's names the test platform's own driver.
set(FEATURESYNC_DXE_FILE_GUID 68805550-7FE5-41ED-A710-0A7126788E7C)
set(PLATFORM_STANDIN_FILE_GUID FD2378A8-CA97-4FFA-B847-D506FB28ACFA)

# The same GUIDs for C++, as EFI_GUID initializers in the generated header
# firmware/FileGuids.h (under ${CMAKE_BINARY_DIR}/generated).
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
efi_guid_initializer(${PLATFORM_STANDIN_FILE_GUID} PLATFORM_STANDIN_FILE_GUID_INITIALIZER)
configure_file(${CMAKE_SOURCE_DIR}/firmware/FileGuids.h.in
               ${CMAKE_BINARY_DIR}/generated/firmware/FileGuids.h @ONLY)
