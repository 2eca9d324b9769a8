namespace tillhaven::invest {}
