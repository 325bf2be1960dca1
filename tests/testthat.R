library(testthat)
library(Quorvantel)
test_check("Quorvantel")
