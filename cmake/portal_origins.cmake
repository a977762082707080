# The three portal origins and their parent domain, checked when the build is configured:
# each origin is https and a host name (no port, path, query or trailing slash), and the
# three hosts are distinct subdomains of the parent domain, whose last label starts with a
# letter (one of digits, or "0x" and hex digits, would make the hosts read as IPv4
# addresses). host/portal_config.cpp checks a configuration file the same way; a unit test
# holds the two to the same verdicts.
set(VELMORA_PARENT_DOMAIN "velmora.test" CACHE STRING "The portals' parent domain")
set(VELMORA_DELIVERY_ORIGIN "https://delivery.velmora.test" CACHE STRING "The delivery portal's origin")
set(VELMORA_ADMIN_ORIGIN "https://admin.velmora.test" CACHE STRING "The admin portal's origin")
set(VELMORA_PAY_ORIGIN "https://pay.velmora.test" CACHE STRING "The pay portal's origin")

set(_label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
set(_last_label "[a-z]([a-z0-9-]*[a-z0-9])?")
string(TOLOWER "${VELMORA_PARENT_DOMAIN}" _parent)
if(NOT _parent STREQUAL VELMORA_PARENT_DOMAIN OR NOT VELMORA_PARENT_DOMAIN MATCHES "^(${_label}\\.)+${_last_label}$")
  message(FATAL_ERROR "VELMORA_PARENT_DOMAIN must be a lower-case host name with a dot, whose last label starts "
                      "with a letter, not \"${VELMORA_PARENT_DOMAIN}\"")
endif()
string(REPLACE "." "\\." _parent_re "${VELMORA_PARENT_DOMAIN}")
set(_hosts "")
foreach(_name DELIVERY ADMIN PAY)
  set(_origin "${VELMORA_${_name}_ORIGIN}")
  if(NOT _origin MATCHES "^https://(${_label}(\\.${_label})*)\\.${_parent_re}$")
    message(FATAL_ERROR "VELMORA_${_name}_ORIGIN must be https:// followed by a lower-case subdomain of "
                        "${VELMORA_PARENT_DOMAIN}, with no port, path, query or trailing slash; it is \"${_origin}\"")
  endif()
  list(APPEND _hosts "${CMAKE_MATCH_1}")
endforeach()
list(REMOVE_DUPLICATES _hosts)
list(LENGTH _hosts _count)
if(NOT _count EQUAL 3)
  message(FATAL_ERROR "The three portal origins must be distinct")
endif()
