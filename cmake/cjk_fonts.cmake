# tk_embed_cjk_fonts(<target> SCRIPT <subset script> TEXTS <files>... [SANS_TEXTS <files>...])
#
# Cuts the Noto Sans and Serif CJK SC faces down to the characters of the texts in TEXTS, and
# the sans face also to those in SANS_TEXTS (with SCRIPT, a fontTools program, which says what
# it reads of each kind of file), and embeds them in <target> as the resources
# :/fonts/sans.otf and :/fonts/serif.otf, renamed "TK4D9P Sans SC" and "TK4D9P Serif SC". Then
# <target> gets TK_EMBEDS_CJK_FONTS=1 and the global property TK_EMBEDS_CJK_FONTS is TRUE.
# Without python3-fonttools or the Noto CJK faces it warns and embeds nothing.
function(tk_embed_cjk_fonts target)
  cmake_parse_arguments(F "" "SCRIPT" "TEXTS;SANS_TEXTS" ${ARGN})
  find_package(Python3 COMPONENTS Interpreter QUIET)
  find_program(TK_FC_LIST fc-list)
  # Debian's python3-fonttools belongs to the system interpreter, which a user's own Python
  # earlier on PATH may hide.
  set(font_python "")
  foreach(candidate /usr/bin/python3 ${Python3_EXECUTABLE})
    execute_process(COMMAND ${candidate} -c "import fontTools.subset"
                    RESULT_VARIABLE no_fonttools OUTPUT_QUIET ERROR_QUIET)
    if(EXISTS ${candidate} AND NOT no_fonttools)
      set(font_python ${candidate})
      break()
    endif()
  endforeach()

  set(font_dir ${CMAKE_CURRENT_BINARY_DIR}/fonts)
  set(font_files "")
  foreach(face sans serif)
    if(face STREQUAL "sans")
      set(source_family "Noto Sans CJK SC")
      set(family "TK4D9P Sans SC")
      set(texts ${F_TEXTS} ${F_SANS_TEXTS})
    else()
      set(source_family "Noto Serif CJK SC")
      set(family "TK4D9P Serif SC")
      set(texts ${F_TEXTS})
    endif()
    set(found "")
    if(TK_FC_LIST)
      execute_process(COMMAND ${TK_FC_LIST} -f "%{file}|%{index}\\n"
                              ":family=${source_family}:style=Regular"
                      OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      string(REGEX REPLACE "\n.*" "" found "${found}")
    endif()
    if(font_python STREQUAL "" OR NOT found MATCHES "^(.+)\\|([0-9]+)$")
      message(WARNING "Not embedding the Chinese faces (needs python3-fonttools and "
                      "fonts-noto-cjk): the window uses the installed ones")
      return()
    endif()
    add_custom_command(
      OUTPUT ${font_dir}/${face}.otf
      COMMAND ${CMAKE_COMMAND} -E make_directory ${font_dir}
      COMMAND ${font_python} ${F_SCRIPT}
              ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${family} ${font_dir}/${face}.otf ${texts}
      DEPENDS ${F_SCRIPT} ${texts} ${CMAKE_MATCH_1}
      COMMENT "Cutting ${source_family} down to the program's texts"
      VERBATIM)
    list(APPEND font_files ${font_dir}/${face}.otf)
  endforeach()
  qt_add_resources(${target} embedded_fonts PREFIX /fonts BASE ${font_dir} FILES ${font_files})
  target_compile_definitions(${target} PUBLIC TK_EMBEDS_CJK_FONTS=1)
  set_property(GLOBAL PROPERTY TK_EMBEDS_CJK_FONTS TRUE)
endfunction()
