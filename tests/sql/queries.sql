-- requires: create select
CREATE TABLE p (id INT PRIMARY KEY, name VARCHAR(10), price INT);
-- requires: insert
INSERT INTO p VALUES (1, 'pen', 3), (2, 'ink', 7), (3, 'pad', 5), (4, 'cap', 7), (5, 'box', NULL);
SELECT name FROM p WHERE price > 4 ORDER BY name;
-- rows
-- > cap
-- > ink
-- > pad
SELECT id, name FROM p WHERE price IS NOT NULL ORDER BY price DESC, id;
-- rows
-- > 2 | ink
-- > 4 | cap
-- > 3 | pad
-- > 1 | pen
SELECT DISTINCT price FROM p WHERE price IS NOT NULL ORDER BY price;
-- rows
-- > 3
-- > 5
-- > 7
SELECT id FROM p ORDER BY id LIMIT 2;
-- rows
-- > 1
-- > 2
SELECT id FROM p ORDER BY id LIMIT 2 OFFSET 2;
-- rows
-- > 3
-- > 4
SELECT TOP 1 name FROM p ORDER BY id DESC;
-- rows
-- > box
SELECT id, price * 2 AS twice FROM p WHERE name LIKE 'p%' ORDER BY id;
-- rows
-- > 1 | 6
-- > 3 | 10
SELECT id FROM p WHERE price BETWEEN 4 AND 7 AND id IN (2, 3, 5) ORDER BY id;
-- rows
-- > 2
-- > 3
SELECT id FROM p WHERE id = 99;
-- rows
SELECT nope FROM p;
-- error 10049
SELECT * FROM no_such_table;
-- error 5021
-- An output name does not hide a column of the FROM list in WHERE; where no
-- column has the name, it stands for its select-list item.
SELECT price AS id FROM p WHERE id >= 4 ORDER BY 1;
-- rows
-- > 7
-- > NULL
SELECT price AS cost FROM p WHERE cost > 5 ORDER BY 1;
-- rows
-- > 7
-- > 7
-- A GROUP BY item written twice is refused.
SELECT price FROM p GROUP BY price, price;
-- error 19044
-- A predicate is not a select-list value.
SELECT 1 IN (2);
-- error 19132
