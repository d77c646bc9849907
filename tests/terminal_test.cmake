# Runs the programs in a pseudo-terminal, as a user at a terminal or in a
# console window does, and checks what the terminal shows (recorded by
# pty_run.py). Under wine the program is alone on the console wine makes
# for it, so it runs as if an image had been dropped on it in Explorer.
#
# cmake -DPYTHON=python3 -DPTY_RUN=pty_run.py -DMEKTARN=exe -DD88CONV=exe
#       -DD88INFO=exe -DSAMPLE_RAW=image.img -DWORK=dir
#       [-DEMULATOR=wine-run.sh] -P terminal_test.cmake

file(REMOVE_RECURSE "${WORK}")
set(folder "${WORK}/ディスク")
file(MAKE_DIRECTORY "${folder}")

# Runs a program in a terminal with the given locale; sets status and shown
# (what the terminal showed, control sequences and CRs removed). The
# terminal is as wide as COLUMNS says, or too wide for any line to wrap.
function(run_in_terminal locale)
  set(columns "")
  if(COLUMNS)
    set(columns "--columns=${COLUMNS}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=${locale}
            "${PYTHON}" "${PTY_RUN}" ${columns} "${WORK}/shown" 120 ${EMULATOR} ${ARGN}
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE result
    ERROR_VARIABLE err)
  file(READ "${WORK}/shown" text)
  set(status "${result}" PARENT_SCOPE)
  set(shown "${text}" PARENT_SCOPE)
  if(err)
    message(STATUS "${err}")
  endif()
endfunction()

function(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "${what}:\n  got      ${actual}\n  expected ${expected}")
  endif()
endfunction()

function(expect_line what text line)
  string(FIND "${text}" "${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: no line \"${line}\" in:\n${text}")
  endif()
endfunction()

set(missing "${folder}/無い.d88")
set(cannot_open "ファイルをオープンできません.")
set(why "mektarn: ${missing}: cannot open: No such file or directory")

if(NOT EMULATOR)
  # A UTF-8 terminal shows the Shift_JIS line as the text it is.
  run_in_terminal(C.UTF-8 "${MEKTARN}" "${missing}")
  expect("UTF-8 terminal: status" "${status}" 1)
  expect("UTF-8 terminal: shown" "${shown}" "${cannot_open}\n${why}\n")

  # A terminal of another character set gets the bytes as they are.
  run_in_terminal(C "${MEKTARN}" "${missing}")
  expect("C terminal: status" "${status}" 1)
  file(READ "${WORK}/shown" shown_hex HEX)
  string(HEX "${why}" why_hex)
  expect("C terminal: shown" "${shown_hex}"
    "837483408343838b82f08349815b8376839382c582ab82dc82b982f12e0a${why_hex}0a")

  # d88info to a pipe: each item is one line, to be found whole.
  configure_file("${SAMPLE_RAW}" "${WORK}/sample.img" COPYONLY)
  set(listing "${D88INFO}" --map --sectors sample.img)
  execute_process(COMMAND ${listing} WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE result OUTPUT_VARIABLE piped)
  expect("d88info to a pipe: status" "${result}" 0)
  foreach(line
      "  sector data: CRC-32 [0-9a-f]+, SHA-1 [0-9a-f]+"
      "  map of R 1-9 by cylinder and side \\(. good, C CRC error, D deleted mark, \\? other doubt, - not there, \\* read by mektarn\\):"
      "    track 0: 0/0/1/2 0/0/2/2 0/0/3/2 0/0/4/2 0/0/5/2 0/0/6/2 0/0/7/2 0/0/8/2 0/0/9/2")
    if(NOT piped MATCHES "\n${line}\n")
      message(FATAL_ERROR "d88info to a pipe: no line \"${line}\" in:\n${piped}")
    endif()
  endforeach()

  # On a terminal of 60 columns the same words, no line wider than it.
  set(COLUMNS 60)
  run_in_terminal(C.UTF-8 ${listing})
  unset(COLUMNS)
  expect("d88info on a terminal: status" "${status}" 0)
  string(REPEAT "[^\n]" 61 too_wide)
  if(shown MATCHES "${too_wide}")
    message(FATAL_ERROR "d88info on a terminal of 60 columns: a wider line in:\n${shown}")
  endif()
  if(NOT shown MATCHES "\n    D deleted mark, \\? other doubt, - not there,\n")
    message(FATAL_ERROR "d88info on a terminal of 60 columns: the map's legend unbroken:\n${shown}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " shown_words "${shown}")
  string(REGEX REPLACE "[ \n]+" " " piped_words "${piped}")
  expect("d88info on a terminal of 60 columns: its words" "${shown_words}" "${piped_words}")
  return()
endif()

set(wait "Press Enter to close this window.")

# Both lines of an open error and the kana of the path show as text in the
# console, whatever its code page; the verdict comes before the wait.
run_in_terminal(C.UTF-8 "${MEKTARN}" "${missing}")
expect("mektarn, missing image: status" "${status}" 1)
expect_line("mektarn, missing image" "${shown}" "${cannot_open}")
expect_line("mektarn, missing image" "${shown}" "${why}")
expect_line("mektarn, missing image" "${shown}"
  "Nothing was written: cannot open: No such file or directory")
string(FIND "${shown}" "${wait}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "mektarn, missing image: no wait for Enter in:\n${shown}")
endif()

# A drop on d88conv.exe writes NAME.d88 beside the image, then NAME (2).d88.
set(image "${folder}/ゲーム.img")
configure_file("${SAMPLE_RAW}" "${image}" COPYONLY)
foreach(name "ゲーム.d88" "ゲーム (2).d88")
  run_in_terminal(C.UTF-8 "${D88CONV}" "${image}")
  expect("d88conv drop, ${name}: status" "${status}" 0)
  expect_line("d88conv drop, ${name}" "${shown}" "Done: ${folder}/${name}")
  if(NOT EXISTS "${folder}/${name}")
    message(FATAL_ERROR "d88conv drop: ${name} was not written")
  endif()
endforeach()
file(SHA256 "${folder}/ゲーム.d88" first)
file(SHA256 "${folder}/ゲーム (2).d88" second)
expect("d88conv drop: both images" "${second}" "${first}")

# A drop on d88info.exe shows the report, then waits.
run_in_terminal(C.UTF-8 "${D88INFO}" "${folder}/ゲーム.d88")
expect("d88info drop: status" "${status}" 0)
expect_line("d88info drop" "${shown}" "for mektarn: the MDAT data holds all 16 records")
string(FIND "${shown}" "bytes free\n${wait}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "d88info drop: the report does not end in the wait:\n${shown}")
endif()
