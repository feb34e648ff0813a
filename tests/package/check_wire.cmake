# Included by run_consumer.cmake once the consumer project is built: runs wire_client under the
# installed evesim and judges the wire by the trace (grammar in sim/trace-format.md). Expects
# `prefix` (the scratch installation) and `build` (the consumer's build directory).

set(evesim ${prefix}/bin/evesim)
if(NOT EXISTS ${prefix}/lib/libevesim_shim.so)
  message(FATAL_ERROR "the installation lacks the device shim: ${prefix}/lib/libevesim_shim.so")
endif()

# Runs wire_client under the installed evesim with a trace; sets <var>_status, <var>_out,
# <var>_err and <var>_trace (the trace's lines, a list).
function(simulate var)
  cmake_parse_arguments(ARG "" "" "SIM;CLIENT" ${ARGN})
  set(trace ${WORK_DIR}/${var}.trace)
  file(REMOVE ${trace})
  # Nothing from the caller's environment may point evesim at another shim.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=EVESIM_SHIM --unset=LD_PRELOAD
      ${evesim} --trace ${trace} ${ARG_SIM} -- ${build}/wire_client ${ARG_CLIENT}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(lines "")
  if(EXISTS ${trace})
    file(STRINGS ${trace} lines)
  endif()
  set(${var}_status "${status}" PARENT_SCOPE)
  set(${var}_out "${out}" PARENT_SCOPE)
  set(${var}_err "${err}" PARENT_SCOPE)
  set(${var}_trace "${lines}" PARENT_SCOPE)
endfunction()

function(fail what)
  message(FATAL_ERROR "${what}")
endfunction()

# Two lower-case hex digits of a byte value.
function(hex_byte var value)
  math(EXPR text "(${value}) & 0xFF" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${text}" 2 -1 text)
  string(LENGTH "${text}" length)
  if(length EQUAL 1)
    set(text "0${text}")
  endif()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# The bytes a window put on the wire, from its trace line "T SPI R|W 0xAAAAAA NAME N b0 b1 ...":
# the header the host must have sent for that direction and address, then the data bytes
# (written, or received after the dummy byte). A window whose data the trace cuts short ends in
# "...N" with N its data byte count. Empty when the line is no SPI window.
function(wire_bytes var line)
  set(${var} "" PARENT_SCOPE)
  if(NOT line MATCHES "^[0-9]+ SPI ([RW]) 0x([0-9A-F]+) [^ ]+ ([0-9]+)(.*)$")
    return()
  endif()
  set(direction ${CMAKE_MATCH_1})
  math(EXPR address "0x${CMAKE_MATCH_2}")
  set(count ${CMAKE_MATCH_3})
  string(STRIP "${CMAKE_MATCH_4}" data)
  if(direction STREQUAL "W")
    math(EXPR first "0x80 | ((${address} >> 16) & 0x3F)")
    set(dummy "")
  else()
    math(EXPR first "${address} >> 16")
    set(dummy " 00")
  endif()
  hex_byte(b0 ${first})
  hex_byte(b1 "${address} >> 8")
  hex_byte(b2 "${address}")
  set(text "${b0} ${b1} ${b2}${dummy}")
  if(data MATCHES "(.*) \\.\\.\\.$")
    set(text "${text} ${CMAKE_MATCH_1} ...${count}")
  elseif(NOT data STREQUAL "")
    set(text "${text} ${data}")
  endif()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# The wire bytes of every window of one direction, in trace order.
function(windows var direction lines)
  set(result "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9]+ SPI ${direction} ")
      wire_bytes(bytes "${line}")
      list(APPEND result "${bytes}")
    endif()
  endforeach()
  set(${var} "${result}" PARENT_SCOPE)
endfunction()

# Trace lines of one keyword without their time stamps.
function(events var keyword lines)
  set(result "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9]+ (${keyword} .*)$")
      list(APPEND result "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${var} "${result}" PARENT_SCOPE)
endfunction()

function(expect_list what got wanted)
  if(got STREQUAL wanted)
    return()
  endif()
  list(LENGTH got got_length)
  list(LENGTH wanted wanted_length)
  set(report "${what}: ${got_length} entries, expected ${wanted_length}")
  foreach(i RANGE ${wanted_length})
    if(i EQUAL wanted_length)
      break()
    endif()
    list(GET wanted ${i} w)
    set(g "(none)")
    if(i LESS got_length)
      list(GET got ${i} g)
    endif()
    if(NOT g STREQUAL w)
      set(report "${report}\nfirst difference at ${i}:\n  got      ${g}\n  expected ${w}")
      break()
    endif()
  endforeach()
  fail("${report}")
endfunction()

# The first eight BGCOLOR commands of a run of colours from `base`, as bytes (a trace line shows
# 64 bytes of a window).
function(bgcolor_bytes var base)
  set(text "")
  foreach(k RANGE 7)
    math(EXPR colour "${base} + ${k}")
    hex_byte(low "${colour}")
    hex_byte(high "${colour} >> 8")
    string(APPEND text " 09 ff ff ff ${low} ${high} 00 00")
  endforeach()
  string(STRIP "${text}" text)
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

function(cmd_line var offset text)
  math(EXPR offset "${offset} & 0xFFF" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${offset}" 2 -1 digits)
  string(TOUPPER "${digits}" digits)
  string(LENGTH "${digits}" length)
  while(length LESS 3)
    set(digits "0${digits}")
    math(EXPR length "${length} + 1")
  endwhile()
  set(${var} "CMD 0x${digits} ${text}" PARENT_SCOPE)
endfunction()

function(colour_text var value)
  math(EXPR value "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${value}" 2 -1 digits)
  string(TOUPPER "${digits}" digits)
  set(${var} "BGCOLOR c=0x${digits}" PARENT_SCOPE)
endfunction()

# ---- Register accesses, host commands and the command ring on EVE_3 --------------------------

simulate(wire CLIENT wire)
if(NOT wire_status EQUAL 0)
  fail("wire_client wire failed (${wire_status})\n${wire_out}\n${wire_err}")
endif()

events(host HOST "${wire_trace}")
# The trace names a host command by its command and parameter bytes.
expect_list("host commands" "${host}"
  "HOST 0x44 CLKEXT 0x00;HOST 0x61 CLKSEL 0x46;HOST 0x00 ACTIVE 0x00;HOST 0x70 PADDRIVE 0x0E;HOST 0x49 PD_ROMS 0x05")

windows(reads R "${wire_trace}")
list(FILTER reads INCLUDE REGEX "^0c 00 00 00 ")
expect_list("the identification read" "${reads}" "0c 00 00 00 08 15 01 00")
if(NOT wire_out MATCHES "(^|\n)id 0x00011508\n")
  fail("Gpu_Hal_Read32(0xC0000) did not assemble 08 15 01 00 low byte first:\n${wire_out}")
endif()

# Every write window, in order: Write16 of 0x1234 and of 0; one flushed CmdBuffer of 3996 bytes
# from ring offset 0 and the write pointer 3996 (0x0F9C); one direct word; the 200-byte block
# from offset 4000 as one burst, write pointer 104; a command written at 104 and the pointer
# advanced by 5 bytes to 112.
bgcolor_bytes(first_staged 0)
bgcolor_bytes(first_block 0x100)
windows(writes W "${wire_trace}")
expect_list("write windows" "${writes}"
  "b0 20 70 34 12;b0 20 70 00 00;b0 80 00 ${first_staged} ...3996;b0 20 fc 9c 0f;b0 8f 9c 26 ff ff ff;b0 20 fc a0 0f;b0 8f a0 ${first_block} ...200;b0 20 fc 68 00;b0 80 68 09 ff ff ff 00 02 00 00;b0 20 fc 70 00")
if(NOT wire_out MATCHES "write pointer 0\nwrite pointer 4000\nwrite pointer 104\nwrite pointer 112\nring holds the block across its end\n")
  fail("the ring pointers or its contents on the host side differ:\n${wire_out}")
endif()

# What the coprocessor executed, offset by offset: the wrapped block continues at offset 0.
set(commands "")
foreach(k RANGE 498)
  math(EXPR offset "8 * ${k}")
  colour_text(text ${k})
  cmd_line(line ${offset} "${text}")
  list(APPEND commands "${line}")
endforeach()
list(APPEND commands "CMD 0xF98 LOADIDENTITY" "CMD 0xF9C LOADIDENTITY")
foreach(k RANGE 24)
  math(EXPR offset "4000 + 8 * ${k}")
  math(EXPR colour "0x100 + ${k}")
  colour_text(text ${colour})
  cmd_line(line ${offset} "${text}")
  list(APPEND commands "${line}")
endforeach()
list(APPEND commands "CMD 0x068 BGCOLOR c=0x200")
events(executed CMD "${wire_trace}")
expect_list("coprocessor commands" "${executed}" "${commands}")
message("wire: register accesses, host commands and the ring as the trace shows them")

# ---- Encoders read back from the ring ------------------------------------------------------

foreach(chip EVE_1 EVE_2 EVE_3)
  simulate(encoders SIM --chip ${chip} CLIENT encoders ${chip})
  events(faults FAULT "${encoders_trace}")
  if(NOT encoders_status EQUAL 0 OR NOT faults STREQUAL "")
    fail("encoders on ${chip} (${encoders_status}):\n${encoders_out}${encoders_err}${faults}")
  endif()
  message("${encoders_out}")
endforeach()

# ---- Calls on a generation that lacks them -------------------------------------------------

set(eve2 [=[!EVE1 && "this function is worked only on EVE2 or EVE3"]=])
set(eve3 [=[EVE3 && "This function worked only on EVE3 device"]=])
# name | chip | source | function | expression
set(wrong_calls
  "SetBitmap|EVE_1|CoPro_Cmds|void Gpu_CoCmd_SetBitmap(Gpu_Hal_Context_t*, uint32_t, uint16_t, uint16_t, uint16_t)|${eve2}"
  "Sync|EVE_1|CoPro_Cmds|void Gpu_CoCmd_Sync(Gpu_Hal_Context_t*)|${eve2}"
  "Nop|EVE_2|CoPro_Cmds|void Gpu_CoCmd_Nop(Gpu_Hal_Context_t*)|${eve3}"
  "GetPoint|EVE_2|CoPro_Cmds|void Gpu_CoCmd_GetPoint(Gpu_Hal_Context_t*, int16_t, int16_t, uint32_t, uint32_t)|${eve3}"
  "COUNT_ARGS|EVE_2|CoPro_Cmds|uint8_t COUNT_ARGS(const char*)|${eve3}"
  [=[VERTEX_FORMAT|EVE_1|Gpu|uint32_t VERTEX_FORMAT(uint32_t)|!EVE1 && "VERTEX_FORMAT function worked only on EVE_2 or EVE_3"]=]
  [=[BITMAP_SOURCE2|EVE_2|Gpu|uint32_t BITMAP_SOURCE2(uint32_t, uint32_t)|EVE3 && "BITMAP_SOURCE2 worked only on EVE_3"]=]
  [=[INT_FRR|EVE_2|Gpu|uint32_t INT_FRR()|EVE3 && "INT_FRR function worked only on EVE_3"]=]
  "Gpu_81X_SelectSysCLK|EVE_1|Gpu_Hal|void Gpu_81X_SelectSysCLK(GPU_81X_PLL_FREQ_T)|${eve2}"
  "Gpu_81X_PadDriveStrength|EVE_1|Gpu_Hal|void Gpu_81X_PadDriveStrength(Gpu_Hal_Context_t*, GPU_81X_GPIO_DRIVE_STRENGTH_T, GPU_81X_GPIO_GROUP_T)|${eve2}")
foreach(entry IN LISTS wrong_calls)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 chip)
  list(GET fields 2 source)
  list(GET fields 3 function)
  list(GET fields 4 expression)
  simulate(wrong SIM --chip ${chip} CLIENT wrong ${name} ${chip})
  # The C library's report, then abort: evesim passes the signal on as 128 + 6.
  string(FIND "${wrong_err}" ": ${function}: Assertion `${expression}' failed." at)
  if(NOT wrong_status EQUAL 134 OR at EQUAL -1
     OR NOT wrong_err MATCHES "(^|\n)wire_client: eve_layer/${source}\\.cpp:[0-9]+: ")
    fail("${name} on ${chip} did not stop with its generation report (status ${wrong_status})\n"
      "expected: eve_layer/${source}.cpp: ${function}: Assertion `${expression}' failed.\n"
      "stdout: ${wrong_out}\nstderr: ${wrong_err}")
  endif()
endforeach()
message("wrong generation: every call stopped with its own report")

# ---- Missing devices -----------------------------------------------------------------------

foreach(case
    "no-spidev|can't open device\n/dev/spidev0.0: No such file or directory (SPI is not enabled: add dtparam=spi=on to the boot configuration and reboot)"
    "no-gpiomem|can't open /dev/gpiomem: No such file or directory")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 fault)
  list(GET fields 1 text)
  simulate(missing SIM --fault ${fault} CLIENT wire)
  events(ioctls IOCTL "${missing_trace}")
  if(NOT missing_status EQUAL 1 OR NOT missing_err STREQUAL "${text}\n"
     OR NOT missing_out STREQUAL "" OR NOT ioctls STREQUAL "")
    fail("--fault ${fault}: expected \"${text}\" and status 1 before any ioctl, got status "
      "${missing_status}\nstdout: ${missing_out}\nstderr: ${missing_err}\nioctls: ${ioctls}")
  endif()
endforeach()
message("missing devices: their messages and status 1, no ioctl")
