# Embeds the portal page scripts into parlour_portal. Included from this
# folder's CMakeLists.txt after parlour_portal is defined.
set(parlour_page_scripts_cpp ${CMAKE_CURRENT_BINARY_DIR}/page_scripts.cpp)
parlour_embed_text(${parlour_page_scripts_cpp} parlour::portal
  NAME PORTAL_PAGE_SCRIPT FILE ${CMAKE_CURRENT_LIST_DIR}/scripts/portal_page.js
  NAME PORTAL_SCROLLBAR_SCRIPT FILE ${CMAKE_CURRENT_LIST_DIR}/scripts/portal_scrollbar.js)
target_sources(parlour_portal PRIVATE ${parlour_page_scripts_cpp})
