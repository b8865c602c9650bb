# Reads the driver's module manifest, FeatureSyncDxe.json, the one place its
# integrator-facing facts live: DRIVER_SOURCES, FEATURESYNC_DXE_NAME,
# FEATURESYNC_PACKAGE_NAME, FEATURESYNC_DXE_FILE_GUID,
# FEATURESYNC_DXE_DEPEX, FEATURESYNC_DXE_ENTRY_POINT, FEATURESYNC_DXE_SUBSYSTEM
# and FEATURESYNC_MANIFEST (its path). Changing it reconfigures the build.
set(FEATURESYNC_MANIFEST ${CMAKE_SOURCE_DIR}/FeatureSyncDxe.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${FEATURESYNC_MANIFEST})
file(READ ${FEATURESYNC_MANIFEST} FeatureSyncManifest)
string(JSON FEATURESYNC_DXE_NAME GET "${FeatureSyncManifest}" name)
string(JSON FEATURESYNC_PACKAGE_NAME GET "${FeatureSyncManifest}" package name)
string(JSON FEATURESYNC_DXE_FILE_GUID GET "${FeatureSyncManifest}" file_guid)
string(JSON FEATURESYNC_DXE_DEPEX GET "${FeatureSyncManifest}" depex)
string(JSON FEATURESYNC_DXE_ENTRY_POINT GET "${FeatureSyncManifest}" entry_point)
string(JSON FEATURESYNC_DXE_SUBSYSTEM GET "${FeatureSyncManifest}" subsystem)
string(JSON SourceCount LENGTH "${FeatureSyncManifest}" sources)
set(DRIVER_SOURCES)
math(EXPR LastSource "${SourceCount} - 1")
foreach(Index RANGE ${LastSource})
  string(JSON Source GET "${FeatureSyncManifest}" sources ${Index})
  list(APPEND DRIVER_SOURCES ${Source})
endforeach()
