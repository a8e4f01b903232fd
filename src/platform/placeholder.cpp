// Operating-system wrappers live here.
