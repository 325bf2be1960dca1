# Bringing curves with gaps, or each on its own points, onto one complete grid.

# "smoothed: penalized B-splines (20 functions), GCV per curve; 3 curves with fewer than
# 5 points shrunk toward the mean curve": the record's line in print().
smoothing_line <- function(s) {
  sprintf("smoothed: %s", s$description)
}
