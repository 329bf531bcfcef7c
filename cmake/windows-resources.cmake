# Windows file properties and application manifest of vintrale.exe.
#
# The VERSIONINFO resource (what Explorer shows under Properties > Details)
# carries the project's version from project(); the manifest declares
# asInvoker and Windows 10/11 support. Both are compiled by windres and
# linked into the executable; nothing in them changes how it runs.
if(NOT WIN32)
  return()
endif()
enable_language(RC)

# FILEVERSION wants four numbers; those the project version leaves out are 0.
set(vintrale_version_numbers)
foreach(number MAJOR MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${number}}" STREQUAL "")
    list(APPEND vintrale_version_numbers 0)
  else()
    list(APPEND vintrale_version_numbers ${PROJECT_VERSION_${number}})
  endif()
endforeach()
list(JOIN vintrale_version_numbers "," VINTRALE_VERSION_COMMAS)

set(VINTRALE_MANIFEST "${PROJECT_SOURCE_DIR}/src/platform/win/vintrale.manifest")
set(vintrale_rc "${PROJECT_BINARY_DIR}/vintrale.rc")
configure_file("${PROJECT_SOURCE_DIR}/src/platform/win/vintrale.rc.in" "${vintrale_rc}" @ONLY)
# windres reads the manifest itself; rebuild the resources when it changes.
set_source_files_properties("${vintrale_rc}" PROPERTIES OBJECT_DEPENDS "${VINTRALE_MANIFEST}")
target_sources(vintrale PRIVATE "${vintrale_rc}")
