# SPDX-License-Identifier: BSD-2-Clause-Patent
# Reads the module manifests, the one place each module's integrator-facing
# facts live. FeatureSyncDxe.json, the driver's: DRIVER_SOURCES,
# FEATURESYNC_DXE_NAME, FEATURESYNC_PACKAGE_NAME, FEATURESYNC_PACKAGE_VERSION,
# FEATURESYNC_DXE_FILE_GUID, FEATURESYNC_DXE_DEPEX, FEATURESYNC_DXE_ENTRY_POINT,
# FEATURESYNC_DXE_SUBSYSTEM and FEATURESYNC_MANIFEST (its path). The platform's variable policy module,
# variablepolicy/FeatureSyncVariablePolicyDxe.json, shipped in the same
# package: the same facts as VARIABLE_POLICY_DXE_* and VARIABLE_POLICY_MANIFEST.
# Changing either reconfigures the build.

# Sets <Prefix>_NAME, _FILE_GUID, _DEPEX, _ENTRY_POINT, _SUBSYSTEM and _SOURCES
# from the manifest at Path.
function(read_module_manifest Path Prefix)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${Path})
  file(READ ${Path} Manifest)
  foreach(Fact IN ITEMS name file_guid depex entry_point subsystem)
    string(TOUPPER ${Fact} Suffix)
    string(JSON Value GET "${Manifest}" ${Fact})
    set(${Prefix}_${Suffix} ${Value} PARENT_SCOPE)
  endforeach()
  string(JSON SourceCount LENGTH "${Manifest}" sources)
  set(Sources)
  math(EXPR LastSource "${SourceCount} - 1")
  foreach(Index RANGE ${LastSource})
    string(JSON Source GET "${Manifest}" sources ${Index})
    list(APPEND Sources ${Source})
  endforeach()
  set(${Prefix}_SOURCES ${Sources} PARENT_SCOPE)
endfunction()

set(FEATURESYNC_MANIFEST ${CMAKE_SOURCE_DIR}/FeatureSyncDxe.json)
read_module_manifest(${FEATURESYNC_MANIFEST} FEATURESYNC_DXE)
set(DRIVER_SOURCES ${FEATURESYNC_DXE_SOURCES})
file(READ ${FEATURESYNC_MANIFEST} FeatureSyncManifest)
string(JSON FEATURESYNC_PACKAGE_NAME GET "${FeatureSyncManifest}" package name)
string(JSON FEATURESYNC_PACKAGE_VERSION GET "${FeatureSyncManifest}" package version)

set(VARIABLE_POLICY_MANIFEST ${CMAKE_SOURCE_DIR}/variablepolicy/FeatureSyncVariablePolicyDxe.json)
read_module_manifest(${VARIABLE_POLICY_MANIFEST} VARIABLE_POLICY_DXE)
