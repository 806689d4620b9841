# CPack runs this after installing into its staging folder and before packing: every program
# and DLL is stripped of its symbols, then signed when a certificate is given (sign.sh); so is
# the copy of the setup helper that the installer carries.
get_filename_component(helper_dir "${CPACK_TK_SETUP_HELPER_PACKED}" DIRECTORY)
file(MAKE_DIRECTORY "${helper_dir}")
file(COPY_FILE "${CPACK_TK_SETUP_HELPER}" "${CPACK_TK_SETUP_HELPER_PACKED}")
file(GLOB_RECURSE binaries "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe"
                           "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.dll")
list(APPEND binaries "${CPACK_TK_SETUP_HELPER_PACKED}")
if(binaries)
  execute_process(COMMAND "${CPACK_TK_STRIP}" --strip-unneeded ${binaries}
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${CPACK_TK_SIGN_SCRIPT}" ${binaries} COMMAND_ERROR_IS_FATAL ANY)
endif()
