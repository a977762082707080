# The headers nearly every file of a target includes, parsed once for the target instead of
# once per file: the toolkit's, the engine's, JSON's and the test framework's headers are most
# of what a file here costs to compile.
option(VELMORA_PCH "Precompile the headers every file of a target includes" ON)
set(velmora_std_headers <algorithm> <functional> <map> <memory> <optional> <string> <string_view> <vector>)
function(velmora_precompile target)
  if(VELMORA_PCH)
    target_precompile_headers(${target} PRIVATE ${velmora_std_headers} ${ARGN})
  endif()
endfunction()
