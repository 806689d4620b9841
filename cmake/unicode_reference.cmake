# The Unicode Character Database's own list of the default-ignorable code points, for the tests
# and the fuzz target that check the text cleaning against it (not against the library's
# table). Read from the system's copy (Debian's unicode-data) when the build is configured and
# written as a header: tk_unicode_reference(<target>) gives <target> the header
# "unicode_reference.h" with unicode_reference::kDefaultIgnorable, the list's rows in order.
set(TK_UNICODE_CORE_PROPERTIES "/usr/share/unicode/DerivedCoreProperties.txt"
    CACHE FILEPATH "DerivedCoreProperties.txt of the Unicode Character Database (unicode-data)")

function(tk_unicode_reference target)
  set(header_dir "${PROJECT_BINARY_DIR}/unicode_reference")
  set(header "${header_dir}/unicode_reference.h")
  if(NOT EXISTS "${TK_UNICODE_CORE_PROPERTIES}")
    message(FATAL_ERROR "${TK_UNICODE_CORE_PROPERTIES} is missing: the tests check the text "
                        "cleaning against it (scripts/setup-deps.sh installs unicode-data)")
  endif()
  file(STRINGS "${TK_UNICODE_CORE_PROPERTIES}" rows
       REGEX "^[0-9A-F.]+ *; Default_Ignorable_Code_Point")
  set(ranges "")
  foreach(row IN LISTS rows)
    string(REGEX MATCH "^([0-9A-F]+)(\\.\\.([0-9A-F]+))?" ignored "${row}")
    set(first "${CMAKE_MATCH_1}")
    set(last "${CMAKE_MATCH_3}")
    if(last STREQUAL "")
      set(last "${first}")
    endif()
    string(APPEND ranges "    {0x${first}, 0x${last}},\n")
  endforeach()
  list(LENGTH rows count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${TK_UNICODE_CORE_PROPERTIES} lists no Default_Ignorable_Code_Point")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TK_UNICODE_CORE_PROPERTIES}")
  # Written through a copy, so that the header changes (and its users rebuild) only when the
  # list does.
  file(WRITE "${header}.new"
       "// Made from ${TK_UNICODE_CORE_PROPERTIES} by cmake/unicode_reference.cmake.\n"
       "#pragma once\n\nnamespace unicode_reference {\n\n"
       "struct Range {\n  char32_t first;\n  char32_t last;\n};\n\n"
       "inline constexpr Range kDefaultIgnorable[] = {\n${ranges}};\n\n"
       "}  // namespace unicode_reference\n")
  configure_file("${header}.new" "${header}" COPYONLY)
  target_include_directories(${target} PRIVATE "${header_dir}")
endfunction()
