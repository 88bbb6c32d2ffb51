# The two approved hosts and the display names derived from them. Everything
# that names an approved host (site table, caller check, navigation filter,
# front-end site list, portal capability) takes it from here, so the copies
# cannot drift. Include this file from any CMakeLists.txt that needs them
# (it sets variables in the including directory's scope, so no include guard).

foreach(var PARLOUR_SITE0_HOST PARLOUR_SITE1_HOST)
  # Lower-case ASCII host names only: the hosts are compared byte for byte
  # with what the URL parser yields, and they are pasted into generated C++,
  # JavaScript and JSON.
  # A last label of digits alone would make the parser read an IPv4 address.
  if(NOT "${${var}}" MATCHES "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*$"
     OR "${${var}}" MATCHES "(^|\\.)[0-9]+$")
    message(FATAL_ERROR "${var} must be a lower-case ASCII domain name, not '${${var}}'")
  endif()
endforeach()
if(PARLOUR_SITE0_HOST STREQUAL PARLOUR_SITE1_HOST)
  message(FATAL_ERROR "PARLOUR_SITE0_HOST and PARLOUR_SITE1_HOST must differ")
endif()

# Site 0 is shown with its first letter in upper case, site 1 exactly as written.
string(SUBSTRING "${PARLOUR_SITE0_HOST}" 0 1 _parlour_site0_first)
string(SUBSTRING "${PARLOUR_SITE0_HOST}" 1 -1 _parlour_site0_rest)
string(TOUPPER "${_parlour_site0_first}" _parlour_site0_first)
set(PARLOUR_SITE0_DISPLAY_NAME "${_parlour_site0_first}${_parlour_site0_rest}")
set(PARLOUR_SITE1_DISPLAY_NAME "${PARLOUR_SITE1_HOST}")
set(PARLOUR_SITE0_URL "https://${PARLOUR_SITE0_HOST}/")
set(PARLOUR_SITE1_URL "https://${PARLOUR_SITE1_HOST}/")
unset(_parlour_site0_first)
unset(_parlour_site0_rest)
