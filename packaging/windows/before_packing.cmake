# CPack runs this after installing into its staging folder and before packing: every program
# and DLL is stripped of its symbols, then signed when a certificate is given (sign.sh).
file(GLOB_RECURSE binaries "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe"
                           "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.dll")
if(binaries)
  execute_process(COMMAND "${CPACK_TK_STRIP}" --strip-unneeded ${binaries}
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${CPACK_TK_SIGN_SCRIPT}" ${binaries} COMMAND_ERROR_IS_FATAL ANY)
endif()
