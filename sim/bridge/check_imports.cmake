# Fails the build when the bridge driver imports a library Wine would not let a driver import:
# with kernel32 or ntdll among its imports Wine loads a .sys file as an ordinary library and
# calls its entry point as a library's. Run as: cmake -DOBJDUMP=... -DDRIVER=... -P this file.
execute_process(COMMAND ${OBJDUMP} -p ${DRIVER} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${DRIVER}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" library "${import}")
  string(TOLOWER "${library}" library)
  if(NOT library MATCHES "^(ntoskrnl\\.exe|hal\\.dll|ws2_32\\.dll)$")
    message(FATAL_ERROR "${DRIVER} imports ${library}; a driver may import only ntoskrnl.exe, "
                        "hal.dll and ws2_32.dll")
  endif()
endforeach()
