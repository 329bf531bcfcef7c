# What the Debian package installs besides the receiver, and the package
# itself: `cpack -G DEB` in the build folder (scripts/package.sh deb).
# The one version number is project()'s: it names the package and the zip,
# stands in the manual page and heads the Debian changelog, which is made
# from CHANGELOG.md. A CHANGELOG.md without a section for that version stops
# the configuration, so no release goes out with an older changelog.

set(vintrale_doc_dir "${CMAKE_BINARY_DIR}/package-doc")
file(MAKE_DIRECTORY "${vintrale_doc_dir}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${CMAKE_SOURCE_DIR}/CHANGELOG.md" "${CMAKE_SOURCE_DIR}/docs/vintrale.1")

# Debian wants gzip without a name or time stamp in the header (-n), so that
# equal contents give equal bytes.
function(vintrale_gzip source target)
  execute_process(COMMAND gzip -9 -n -c "${source}" OUTPUT_FILE "${target}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source}: ${failed}")
  endif()
endfunction()

# ---- manual page: the version from project() -------------------------------
file(READ "${CMAKE_SOURCE_DIR}/docs/vintrale.1" vintrale_man)
string(REGEX REPLACE "\"vintrale [0-9.]+\"" "\"vintrale ${PROJECT_VERSION}\""
       vintrale_man "${vintrale_man}")
file(WRITE "${vintrale_doc_dir}/vintrale.1" "${vintrale_man}")
vintrale_gzip("${vintrale_doc_dir}/vintrale.1" "${vintrale_doc_dir}/vintrale.1.gz")

# ---- Debian changelog from CHANGELOG.md --------------------------------------
# Each "## [x.y.z] - YYYY-MM-DD" section becomes an entry, each "- " item
# (with its continuation lines) a "*" item wrapped within 80 columns. The
# sub-headings (### Added, ...) are not carried over.
set(vintrale_maintainer "Vintrale developers <maintainers@vintrale.invalid>")
function(vintrale_wrap text out)
  string(REGEX REPLACE "[ \n]+" " " text "${text}")
  string(STRIP "${text}" text)
  string(REPLACE " " ";" words "${text}")
  set(result "  *")
  set(line "  *")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(length GREATER 78 AND NOT line STREQUAL "   " AND NOT line STREQUAL "  *")
      string(APPEND result "\n   ")
      set(line "   ")
    endif()
    string(APPEND result " ${word}")
    string(APPEND line " ${word}")
  endforeach()
  set(${out} "${result}\n" PARENT_SCOPE)
endfunction()

file(READ "${CMAKE_SOURCE_DIR}/CHANGELOG.md" vintrale_changes)
# CMake lists split at semicolons; a one-byte stand-in keeps them out of the
# way while parsing (and counts as one column when wrapping).
string(ASCII 31 vintrale_semicolon)
string(REPLACE ";" "${vintrale_semicolon}" vintrale_changes "${vintrale_changes}")
string(REPLACE "\n" ";" vintrale_changes "${vintrale_changes}")
set(vintrale_deb_changelog "")
set(entry_version "")
set(item "")
macro(vintrale_end_item)
  if(NOT item STREQUAL "")
    vintrale_wrap("${item}" wrapped)
    string(APPEND vintrale_deb_changelog "${wrapped}")
    set(item "")
  endif()
endmacro()
macro(vintrale_end_entry)
  vintrale_end_item()
  if(NOT entry_version STREQUAL "")
    execute_process(COMMAND date -u -R -d "${entry_date} 00:00:00 UTC"
                    OUTPUT_VARIABLE rfc_date OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(APPEND vintrale_deb_changelog "\n -- ${vintrale_maintainer}  ${rfc_date}\n\n")
  endif()
endmacro()
foreach(line IN LISTS vintrale_changes)
  if(line MATCHES "^## \\[([0-9.]+)\\] - ([0-9-]+)")
    vintrale_end_entry()
    set(entry_version "${CMAKE_MATCH_1}")
    set(entry_date "${CMAKE_MATCH_2}")
    list(APPEND vintrale_released "${entry_version}")
    string(APPEND vintrale_deb_changelog
           "vintrale (${entry_version}) unstable; urgency=medium\n\n")
  elseif(entry_version STREQUAL "")
  elseif(line MATCHES "^- (.*)")
    vintrale_end_item()
    set(item "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  +(.*)" AND NOT item STREQUAL "")
    string(APPEND item " ${CMAKE_MATCH_1}")
  else()
    vintrale_end_item()
  endif()
endforeach()
vintrale_end_entry()
list(GET vintrale_released 0 vintrale_latest)
if(NOT vintrale_latest STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md: the newest section is ${vintrale_latest}, "
                      "project() says ${PROJECT_VERSION}")
endif()
string(REPLACE "${vintrale_semicolon}" ";" vintrale_deb_changelog "${vintrale_deb_changelog}")
file(WRITE "${vintrale_doc_dir}/changelog" "${vintrale_deb_changelog}")
vintrale_gzip("${vintrale_doc_dir}/changelog" "${vintrale_doc_dir}/changelog.gz")

install(FILES "${vintrale_doc_dir}/vintrale.1.gz" DESTINATION share/man/man1)
install(FILES "${vintrale_doc_dir}/changelog.gz" docs/licenses/copyright
        DESTINATION share/doc/vintrale)

# ---- the package -------------------------------------------------------------
set(CPACK_PACKAGE_NAME vintrale)
set(CPACK_PACKAGE_VENDOR "Vintrale developers")
set(CPACK_PACKAGE_CONTACT "${vintrale_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "receiver for download links handed over by web pages")
# One line of the control file each (CPack indents them); Debian wants them
# within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "Listens on TCP port 9666 for link lists that web pages post, plain or
AES-128-CBC encrypted, and prints the well-formed absolute links to standard
output, one per line, with an empty line after each batch.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
