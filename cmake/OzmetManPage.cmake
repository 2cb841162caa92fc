# A program's manual page, made from its own --help text so that the two
# cannot disagree:
#   cmake -DPROGRAM=<built program> -DNAME=<its name> -DVERSION=<version>
#         -DOUTPUT=<page.1> -P OzmetManPage.cmake
# writes OUTPUT and OUTPUT.gz (compressed as Debian installs pages).
#
# The help text is read in paragraphs (blank lines between them): the first,
# "usage: ...", is the SYNOPSIS; the second the DESCRIPTION, whose first
# sentence is also the NAME line; the paragraph of indented "  -option"
# lines and those after it the OPTIONS; one that starts "Exit status:" the
# EXIT STATUS. Every line of the help is on the page, in the same order.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${PROGRAM}" --help
  OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help exited with ${status}")
endif()

string(ASCII 30 semicolon_mark)
string(ASCII 29 open_mark)
string(ASCII 28 close_mark)

# Text as roff reads it: backslashes shown as themselves, '-' as the ASCII
# minus that a reader can copy into a shell, and no line taken as a request.
function(ozmet_roff_text out text)
  string(REPLACE "${semicolon_mark}" ";" text "${text}")
  string(REPLACE "${open_mark}" "[" text "${text}")
  string(REPLACE "${close_mark}" "]" text "${text}")
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A paragraph's lines joined into one, their indentation dropped.
function(ozmet_joined out lines)
  string(REGEX REPLACE "\n *" " " joined "${lines}")
  string(STRIP "${joined}" joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

# Lists split at ';' except inside brackets, so until the text is written
# those three stand in as control bytes that no help text holds.
string(REGEX REPLACE "\n+$" "" help "${help}")
string(REPLACE ";" "${semicolon_mark}" help "${help}")
string(REPLACE "[" "${open_mark}" help "${help}")
string(REPLACE "]" "${close_mark}" help "${help}")
string(REGEX REPLACE "\n\n+" ";" paragraphs "${help}")

string(TOUPPER "${NAME}" title)
set(page ".TH ${title} 1 \"\" \"${NAME} ${VERSION}\" \"User Commands\"\n")
set(section "")
set(index 0)
foreach(paragraph IN LISTS paragraphs)
  if(index EQUAL 0)
    if(NOT paragraph MATCHES "^usage: ")
      message(FATAL_ERROR "the help of ${NAME} does not start with 'usage: '")
    endif()
    string(REGEX REPLACE "^usage: " "" synopsis "${paragraph}")
    string(REGEX REPLACE "\n       " "\n" synopsis "${synopsis}")
    set(synopsis_page "${synopsis}")
  elseif(index EQUAL 1)
    ozmet_joined(summary "${paragraph}")
    # The NAME line, as whatis shows it: the first clause, in lower case.
    string(REGEX REPLACE "[,;.].*" "" summary "${summary}")
    string(SUBSTRING "${summary}" 0 1 first)
    string(SUBSTRING "${summary}" 1 -1 rest)
    string(TOLOWER "${first}" first)
    set(summary "${first}${rest}")
    ozmet_roff_text(summary "${summary}")
    ozmet_roff_text(synopsis_page "${synopsis_page}")
    ozmet_roff_text(description "${paragraph}")
    string(REGEX REPLACE "\n *" "\n" description "${description}")
    string(APPEND page ".SH NAME\n${NAME} \\- ${summary}\n"
      ".SH SYNOPSIS\n.nf\n${synopsis_page}\n.fi\n"
      ".SH DESCRIPTION\n${description}\n")
  elseif(paragraph MATCHES "^Exit status: ")
    string(REGEX REPLACE "^Exit status: " "" status_text "${paragraph}")
    ozmet_roff_text(status_text "${status_text}")
    string(APPEND page ".SH EXIT STATUS\n${status_text}\n")
    set(section "exit")
  elseif(paragraph MATCHES "^  -")
    # Each "  -option ARGUMENT  text" line opens an entry; deeper lines go
    # on with its text. An option too long for the column stands alone.
    string(APPEND page ".SH OPTIONS\n")
    set(section "options")
    string(REPLACE "\n" ";" lines "${paragraph}")
    foreach(line IN LISTS lines)
      if(line MATCHES "^  (-[^ ]*( [^ ]+)*)(  +(.*))?$")
        set(option "${CMAKE_MATCH_1}")
        set(text "${CMAKE_MATCH_4}")
        ozmet_roff_text(option "${option}")
        string(APPEND page ".TP\n\\fB${option}\\fR\n")
      else()
        string(STRIP "${line}" text)
      endif()
      if(NOT text STREQUAL "")
        ozmet_roff_text(text "${text}")
        string(APPEND page "${text}\n")
      endif()
    endforeach()
  else()
    if(section STREQUAL "")
      string(APPEND page ".SH NOTES\n")
      set(section "notes")
    endif()
    ozmet_roff_text(text "${paragraph}")
    string(REGEX REPLACE "\n *" "\n" text "${text}")
    string(APPEND page ".PP\n${text}\n")
  endif()
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}" "${page}")
execute_process(COMMAND gzip -9nc "${OUTPUT}" OUTPUT_FILE "${OUTPUT}.gz"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${OUTPUT}")
endif()
