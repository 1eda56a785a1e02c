"""SAT and MaxSAT solving framework.

Modules: `zelkor.formulas` (CNF, WCNF), `zelkor.formulas.loaders`
(load_cnf, load_wcnf; `zelkor.bounded_input` bounds what they read, within
the memory that `zelkor.free_memory` tells), `zelkor.solvers.sat`
(incremental SAT solvers; `zelkor.solvers.engine_memory` what their engine
takes), `zelkor.encoders.pb` (pseudo-Boolean encoders), `zelkor.running`
(ParsingInfo), `zelkor.blackbox` (SystemBlackBox; `zelkor.watch` reads the
outputs of the program it runs, `zelkor.instance_file` makes the private
copy of its instance) and `zelkor.cleanup` (what must not outlive a process
that ends at once).
"""
