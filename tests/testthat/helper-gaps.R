# Curves with gaps made from complete ones: a share of the points of every curve dropped at
# random, and only `keep` points left of the curves in `sparse`.
drop_points <- function(x, share, sparse = integer(0), keep = 4, seed = 1) {
  set.seed(seed)
  v <- x$values
  for (i in seq_len(nrow(v))) v[i, sample(ncol(v), round(share * ncol(v)))] <- NA
  for (i in sparse) {
    kept <- sample(ncol(v), keep)
    v[i, ] <- NA
    v[i, kept] <- x$values[i, kept]
  }
  x$values <- v
  x
}
