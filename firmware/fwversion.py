# The version of this firmware, for the host to tell whether a board needs the upgrade it carries.
# Dotted decimal numbers, compared number by number from the left.
VERSION = "2026.12.17"
