# The six icon images, embedded into the UI library.
foreach(icon bell check chevron-right chevron-down search comment)
  string(REPLACE "-" "_" symbol "dovu_icon_${icon}")
  dovu_embed(TARGET dovu_ui SYMBOL ${symbol} FILE icons/${icon}.svg)
endforeach()
# The program's own icon: the window's, and installed for launchers.
dovu_embed(TARGET dovu_ui SYMBOL dovu_app_icon FILE share/dovu.svg)
