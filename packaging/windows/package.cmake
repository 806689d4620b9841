# The Windows zip and installer (cpack --preset windows). The program folder is flat: every
# program installed with install(TARGETS ... RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}),
# the DLLs they import (runtime_dlls.cmake finds them), Qt's Windows platform plugin and its
# Chinese texts, the README and the licence text. Included at the end of the top-level CMakeLists.txt, after
# every other install() rule, so that a new program is one install() line.

# Qt's DLLs under lower-case names (the names programs import them by, as compared at
# install time) beside the MinGW runtime's folders.
set(tk_dll_names ${PROJECT_BINARY_DIR}/windows/dll-names)
file(MAKE_DIRECTORY ${tk_dll_names})
get_target_property(tk_qt_core Qt6::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(tk_qt_bin ${tk_qt_core} DIRECTORY)
file(GLOB tk_qt_dlls ${tk_qt_bin}/*.dll)
foreach(dll IN LISTS tk_qt_dlls)
  get_filename_component(name ${dll} NAME)
  string(TOLOWER ${name} lower)
  file(CREATE_LINK ${dll} ${tk_dll_names}/${lower} SYMBOLIC)
endforeach()
set(tk_dll_dirs ${tk_dll_names})
foreach(runtime libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(path ${path} DIRECTORY)
  list(APPEND tk_dll_dirs ${path})
endforeach()
find_program(TK_OBJDUMP NAMES ${TK_MINGW_TRIPLE}-objdump objdump REQUIRED)

install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
# Qt's own texts in Chinese (cmake/windows.cmake found them).
install(FILES ${TK_QTBASE_ZH_CN} DESTINATION translations)
# The texts with Windows' line ends.
foreach(text ${TK_WINDOWS_DIR}/README.txt:README.txt
             ${PROJECT_SOURCE_DIR}/packaging/copyright:COPYRIGHT.txt)
  string(REPLACE ":" ";" text ${text})
  list(GET text 0 from)
  list(GET text 1 to)
  file(READ ${from} content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${PROJECT_BINARY_DIR}/windows/${to} "${content}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${from})
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/windows/README.txt ${PROJECT_BINARY_DIR}/windows/COPYRIGHT.txt
        DESTINATION .)
install(CODE "set(TK_DLL_DIRS \"${tk_dll_dirs}\")
set(TK_OBJDUMP \"${TK_OBJDUMP}\")
include(\"${TK_WINDOWS_DIR}/runtime_dlls.cmake\")")

# Before packing: strip and sign (when given a certificate) every program and DLL of the
# staging folder; the installer and its uninstaller are signed by makensis (!finalize).
find_program(TK_STRIP NAMES ${TK_MINGW_TRIPLE}-strip REQUIRED)
set(CPACK_TK_STRIP ${TK_STRIP})
set(CPACK_TK_SIGN_SCRIPT ${TK_WINDOWS_DIR}/sign.sh)
set(CPACK_TK_WINDOWS_DIR ${TK_WINDOWS_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${TK_WINDOWS_DIR}/before_packing.cmake)

set(CPACK_PACKAGE_NAME tk4d9p)
set(CPACK_PACKAGE_NAME_DISPLAY TK4D9P)
set(CPACK_PACKAGE_VENDOR "TK4D9P developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME tk4d9p-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY TK4D9P)
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PROJECT_CONFIG_FILE ${TK_WINDOWS_DIR}/cpack_per_generator.cmake)
# The zip opens into one folder named after the package.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_NSIS_PACKAGE_NAME TK4D9P)
# Our own installer script (NSIS.template.in): the wizard in Chinese and English, a
# running program closed first, Windows older than 10 1703 refused, signing.
list(PREPEND CMAKE_MODULE_PATH ${TK_WINDOWS_DIR})
# The installer's and the uninstaller's helper (tools/setup_helper): not a file of the program
# folder, but carried inside them; stripped and signed as the programs are (before_packing.cmake
# puts that copy where the script takes it from).
set(CPACK_TK_SETUP_HELPER ${PROJECT_BINARY_DIR}/tools/setup_helper/tk4d9p-setup-helper.exe)
set(CPACK_TK_SETUP_HELPER_PACKED ${PROJECT_BINARY_DIR}/windows/setup-helper/tk4d9p-setup-helper.exe)
include(CPack)
