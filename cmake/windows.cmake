# What every Windows build of the tree adds: the UTF-8 code page manifest on each program and
# test (but those whose TK_CODE_PAGE_MANIFEST property is OFF: tests that show the code page
# does not matter), and on the program its icon and version and the GUI subsystem (no console
# window).
# Included at the end of the top-level CMakeLists.txt, when every target exists.

set(TK_WINDOWS_DIR ${PROJECT_SOURCE_DIR}/packaging/windows)
configure_file(${TK_WINDOWS_DIR}/manifest.rc.in ${PROJECT_BINARY_DIR}/windows/manifest.rc @ONLY)
configure_file(${TK_WINDOWS_DIR}/tk4d9p.rc.in ${PROJECT_BINARY_DIR}/windows/tk4d9p.rc @ONLY)
set_property(SOURCE ${PROJECT_BINARY_DIR}/windows/tk4d9p.rc APPEND PROPERTY OBJECT_DEPENDS
             ${TK_WINDOWS_DIR}/tk4d9p.ico ${TK_WINDOWS_DIR}/utf8.manifest)
set_property(SOURCE ${PROJECT_BINARY_DIR}/windows/manifest.rc APPEND PROPERTY OBJECT_DEPENDS
             ${TK_WINDOWS_DIR}/utf8.manifest)

# Every executable target under `dir`, its subdirectories included.
function(tk_executables_under dir out)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    tk_executables_under(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

tk_executables_under(${PROJECT_SOURCE_DIR} tk_executables)
foreach(target IN LISTS tk_executables)
  get_target_property(manifest ${target} TK_CODE_PAGE_MANIFEST)
  if(manifest STREQUAL "OFF")
    continue()
  endif()
  if(target STREQUAL "tk4d9p")
    target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/windows/tk4d9p.rc)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  else()
    target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/windows/manifest.rc)
  endif()
endforeach()

# The MinGW runtime comes with the program as DLLs next to it; nothing to set here. Static
# libstdc++ would save three files but break exceptions thrown across the Qt DLLs' frames.

# The zip and the installer, after every other install() rule.
include(${TK_WINDOWS_DIR}/package.cmake)
