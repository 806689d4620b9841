# CPack reads this once per generator: the installer is tk4d9p-<version>-setup.exe, the zip
# tk4d9p-<version>-win64.zip.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "tk4d9p-${CPACK_PACKAGE_VERSION}-setup")
endif()
