# Checks that a manual page says what the program's --help says, word for
# word and in the same order, besides the page's own headings and NAME line:
#   cmake -DPROGRAM=<program> -DPAGE=<page.1> -P OzmetManPageTest.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${PROGRAM}" --help
  OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help exited with ${status}")
endif()
file(READ "${PAGE}" page)

# The page's text as a reader sees it: no requests, no escapes, without the
# NAME section (the first clause of the description again).
string(REGEX REPLACE "\\.SH NAME\n[^\n]*\n" "" page "${page}")
string(REGEX REPLACE "(^|\n)\\.[^\n]*" "" page "${page}")
foreach(escape "\\fB" "\\fR" "\\fI" "\\&")
  string(REPLACE "${escape}" "" page "${page}")
endforeach()
string(REPLACE "\\-" "-" page "${page}")
string(REPLACE "\\e" "\\" page "${page}")
string(REGEX REPLACE "^usage: " "" help "${help}")
string(REGEX REPLACE "\n\nExit status: " "\n\n" help "${help}")

# Word lists: brackets and semicolons are words' bytes here, not list syntax.
function(ozmet_words out text)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REGEX REPLACE "[ \n]+" ";" text "${text}")
  string(REGEX REPLACE "^;|;$" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
ozmet_words(help_words "${help}")
ozmet_words(page_words "${page}")
list(LENGTH help_words help_count)
if(NOT help_words STREQUAL page_words)
  list(LENGTH page_words page_count)
  set(index 0)
  while(index LESS help_count AND index LESS page_count)
    list(GET help_words ${index} help_word)
    list(GET page_words ${index} page_word)
    if(NOT help_word STREQUAL page_word)
      break()
    endif()
    math(EXPR index "${index} + 1")
  endwhile()
  message(FATAL_ERROR "${PAGE} differs from ${PROGRAM} --help at word ${index}: "
    "'${page_word}' where the help says '${help_word}' "
    "(${page_count} words against ${help_count})")
endif()
message(STATUS "${PAGE} says what --help says (${help_count} words)")
