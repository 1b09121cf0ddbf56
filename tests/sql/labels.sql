-- Security label values: a BIGINT with the level in bits 63-48 and the
-- categories in bits 47-0. LABEL_CMP answers 0 for equal labels, 1 when the
-- first strictly dominates the second, -1 otherwise (incomparable labels
-- both ways, a NULL operand).
SELECT LABEL_CMP(3 * 281474976710656 + 6, 2 * 281474976710656 + 2),
       LABEL_CMP(2 * 281474976710656 + 2, 3 * 281474976710656 + 6),
       LABEL_CMP(3 * 281474976710656 + 2, 2 * 281474976710656 + 16),
       LABEL_CMP(2 * 281474976710656 + 16, 3 * 281474976710656 + 2),
       LABEL_CMP(5, 5), LABEL_CMP(NULL, 5) FROM DUAL;
-- rows
-- > 1 | -1 | -1 | -1 | 0 | -1
SELECT LABEL_CMP(1) FROM DUAL;
-- error 10049
