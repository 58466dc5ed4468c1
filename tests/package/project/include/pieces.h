/* What the package test's object library offers: its interface directory. */
