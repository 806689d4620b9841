# What every Windows build of the tree adds: the UTF-8 code page manifest on each program and
# test (but those whose TK_CODE_PAGE_MANIFEST property is OFF: tests that show the code page
# does not matter), on the program its icon and version and the GUI subsystem (no console
# window), and on the simulator its own icon.
# Included at the end of the top-level CMakeLists.txt, when every target exists.

set(TK_WINDOWS_DIR ${PROJECT_SOURCE_DIR}/packaging/windows)
configure_file(${TK_WINDOWS_DIR}/manifest.rc.in ${PROJECT_BINARY_DIR}/windows/manifest.rc @ONLY)
configure_file(${TK_WINDOWS_DIR}/tk4d9p.rc.in ${PROJECT_BINARY_DIR}/windows/tk4d9p.rc @ONLY)
set_property(SOURCE ${PROJECT_BINARY_DIR}/windows/tk4d9p.rc APPEND PROPERTY OBJECT_DEPENDS
             ${TK_WINDOWS_DIR}/tk4d9p.ico ${TK_WINDOWS_DIR}/utf8.manifest)
configure_file(${TK_WINDOWS_DIR}/tk4d9p-sim.rc.in ${PROJECT_BINARY_DIR}/windows/tk4d9p-sim.rc @ONLY)
set_property(SOURCE ${PROJECT_BINARY_DIR}/windows/tk4d9p-sim.rc APPEND PROPERTY OBJECT_DEPENDS
             ${TK_WINDOWS_DIR}/tk4d9p-sim.ico ${TK_WINDOWS_DIR}/utf8.manifest)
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
  elseif(target STREQUAL "tk4d9p-sim")
    # An icon of its own, so that its Start-menu entry is told from the tool's.
    target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/windows/tk4d9p-sim.rc)
  else()
    target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/windows/manifest.rc)
  endif()
endforeach()

# The MinGW runtime comes with the program as DLLs next to it; nothing to set here. Static
# libstdc++ would save three files but break exceptions thrown across the Qt DLLs' frames.

# Qt's own texts in Chinese (the text fields' context menus): the program looks for them in
# translations/ beside it, where the package puts them; every program of the build tree finds
# them there too. From the build machine's Qt (qt6-translations-l10n): the same release as the
# Windows Qt, and translation files are the same on every platform.
find_file(TK_QTBASE_ZH_CN qtbase_zh_CN.qm
  PATHS ${QT_HOST_PATH}/share/qt6/translations /usr/share/qt6/translations NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH)
if(NOT TK_QTBASE_ZH_CN)
  message(FATAL_ERROR "qtbase_zh_CN.qm not found (Debian: qt6-translations-l10n)")
endif()
set(tk_program_dirs "")
foreach(target IN LISTS tk_executables)
  get_target_property(dir ${target} BINARY_DIR)
  list(APPEND tk_program_dirs ${dir})
endforeach()
list(REMOVE_DUPLICATES tk_program_dirs)
foreach(dir IN LISTS tk_program_dirs)
  file(COPY ${TK_QTBASE_ZH_CN} DESTINATION ${dir}/translations)
endforeach()

# The zip and the installer, after every other install() rule.
include(${TK_WINDOWS_DIR}/package.cmake)
