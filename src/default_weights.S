// Built-in weight images. DEFAULT_NNUE and DEFAULT_POLICY are the paths of
// data/default.nnue and data/default.policy, passed by the build, which also
// lists the files as dependencies.
    .section .rodata
    .balign 32
    .globl corvane_value_aligned
    .type corvane_value_aligned, @object
corvane_value_aligned:
    .incbin DEFAULT_NNUE
    .size corvane_value_aligned, . - corvane_value_aligned
    .if (. - corvane_value_aligned) != 4003200
    .error "default.nnue must hold exactly 4003200 bytes"
    .endif

    .balign 32
    .globl corvane_policy_aligned
    .type corvane_policy_aligned, @object
corvane_policy_aligned:
    .incbin DEFAULT_POLICY
    .size corvane_policy_aligned, . - corvane_policy_aligned
    .if (. - corvane_policy_aligned) != 2169856
    .error "default.policy must hold exactly 2169856 bytes"
    .endif

    .section .note.GNU-stack, "", @progbits
