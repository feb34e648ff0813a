# cmake -P script: the options that `PROGRAM --help` lists must be the options that MAN_PAGE
# describes in its OPTIONS section (the tag line of each .TP entry). Names every option missing
# on either side. EMULATOR (may be empty) runs PROGRAM.
cmake_minimum_required(VERSION 3.25)

get_filename_component(name ${PROGRAM} NAME)
file(RELATIVE_PATH page ${SOURCE_DIR} ${MAN_PAGE})

# The option names (-x, --name) in a piece of text.
function(option_names var text)
  string(REGEX MATCHALL "(^|[ ,\"])--?[A-Za-z0-9][A-Za-z0-9-]*" found "${text}")
  set(names "")
  foreach(match IN LISTS found)
    string(REGEX REPLACE "^[ ,\"]" "" match "${match}")
    list(APPEND names "${match}")
  endforeach()
  set(${var} "${names}" PARENT_SCOPE)
endfunction()

# The lines of a text as a list; list separators and brackets in it are no longer special.
function(text_lines var text)
  string(REGEX REPLACE "[][;]" " " text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${var} "${lines}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${EMULATOR} ${PROGRAM} --help
  RESULT_VARIABLE status OUTPUT_VARIABLE help ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${name} --help failed (${status}): ${err}")
endif()

# --help: an option's line starts with a dash; its own part ends where two blanks begin the
# description.
set(help_options "")
text_lines(lines "${help}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]+-")
    string(STRIP "${line}" line)
    string(REGEX REPLACE "  .*$" "" synopsis "${line}")
    option_names(names "${synopsis}")
    list(APPEND help_options ${names})
  endif()
endforeach()
if(help_options STREQUAL "")
  message(FATAL_ERROR "found no option in the output of ${name} --help:\n${help}")
endif()

# The man page: the line after each .TP of the OPTIONS section, escapes and font changes gone.
file(READ ${MAN_PAGE} roff)
string(REPLACE "\\-" "-" roff "${roff}")
string(REGEX REPLACE "\\\\f[BIRP]" "" roff "${roff}")
text_lines(lines "${roff}")
set(man_options "")
set(section "")
set(tag FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\.SH +\"?([^\"]*)\"?")
    set(section "${CMAKE_MATCH_1}")
  elseif(section STREQUAL "OPTIONS" AND line MATCHES "^\\.TP")
    set(tag TRUE)
  elseif(tag)
    set(tag FALSE)
    string(REGEX REPLACE "^\\.[A-Z]+ +" "" line "${line}")
    option_names(names "${line}")
    list(APPEND man_options ${names})
  endif()
endforeach()

set(report "")
foreach(option IN LISTS help_options)
  if(NOT option IN_LIST man_options)
    string(APPEND report "\n  ${name} --help lists ${option}, which ${page} does not describe: "
      "add a .TP entry for it under OPTIONS")
  endif()
endforeach()
foreach(option IN LISTS man_options)
  if(NOT option IN_LIST help_options)
    string(APPEND report "\n  ${page} describes ${option} under OPTIONS, which ${name} --help "
      "does not list: remove or rename the entry")
  endif()
endforeach()
if(report)
  message(FATAL_ERROR "${page} and ${name} --help differ:${report}")
endif()
list(JOIN help_options " " all)
message("${page} describes every option of ${name} --help: ${all}")
