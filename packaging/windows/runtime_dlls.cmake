# Run at install time (see package.cmake): copies into the program folder every DLL that an
# installed program or plugin imports from Qt or the MinGW runtime, found in TK_DLL_DIRS.
# Windows' own DLLs are left to Windows. Expects TK_DLL_DIRS and TK_OBJDUMP.
set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(GLOB_RECURSE programs "${dir}/*.exe")
file(GLOB_RECURSE modules "${dir}/*.dll")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${TK_OBJDUMP}")
# Names are compared in lower case (TK_DLL_DIRS holds lower-case links to Qt's DLLs, since
# this file system, unlike Windows', tells cases apart).
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${programs}
  LIBRARIES ${modules}
  RESOLVED_DEPENDENCIES_VAR found
  UNRESOLVED_DEPENDENCIES_VAR missing
  DIRECTORIES ${TK_DLL_DIRS}
  PRE_INCLUDE_REGEXES "^qt6[a-z]+\\.dll$" "^libstdc\\+\\+-6\\.dll$" "^libgcc_s_seh-1\\.dll$"
                      "^libwinpthread-1\\.dll$"
  PRE_EXCLUDE_REGEXES ".*")
if(missing)
  message(FATAL_ERROR "The programs import DLLs found nowhere: ${missing} (looked in ${TK_DLL_DIRS})")
endif()
foreach(dll IN LISTS found)
  file(REAL_PATH "${dll}" real)
  get_filename_component(name "${real}" NAME)
  message(STATUS "Installing: ${dir}/${name}")
  file(COPY_FILE "${real}" "${dir}/${name}" ONLY_IF_DIFFERENT)
endforeach()
