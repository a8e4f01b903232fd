// The widget helpers live here.
