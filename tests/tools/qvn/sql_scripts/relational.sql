-- Joins, grouping, set operations, sub-queries, TOP, DISTINCT and LIKE over
-- a small fixture with NULLs, duplicates and mixed case.
create table dept (id integer, name varchar(10));
create table emp (id integer, name varchar(10), dept integer, salary integer);
create table code (id varchar(5), label varchar(10));
insert into dept values (1, 'Sales'), (2, 'dev'), (3, 'Empty'), (null, 'Nowhere');
insert into emp values (1, 'Ann', 1, 100), (2, 'bob', 1, 200), (3, 'Cid', 2, 200), (4, 'ann', null, null), (5, 'Dee', 9, 50);
insert into code values ('1', 'one'), ('2', 'two'), ('10', 'ten');
-- FULL, NATURAL and USING joins; NULL keys never match
select e.name, d.name from emp e full join dept d on e.dept = d.id order by e.id, d.id;
create table a (k integer, x varchar(3));
create table b (k integer, y varchar(3));
insert into a values (1, 'a1'), (2, 'a2'), (null, 'an');
insert into b values (2, 'b2'), (3, 'b3'), (null, 'bn');
select x, y from a natural join b;
select x, y from a join b using (k);
select x, y from a left join b using (k) order by x;
select x, y from a right outer join b on a.k = b.k order by y;
select count(*) from a cross join b;
-- an INTEGER column joined to a VARCHAR column compares as numbers
select e.name, c.label from emp e inner join code c on e.id = c.id order by e.id;
-- WHERE equalities stay above an outer join's NULL-padded side
select a.x, b.y from a left join b on a.k = b.k where b.y is null order by a.x;
create table c (k integer, z varchar(3));
insert into c values (2, 'zz'), (3, 'b3');
select count(*) from a left join (b join c on b.k = c.k) on a.k = b.k where b.y = c.z;
select a.x, c.z from a left join (b join c on b.k = c.k) on a.k = b.k order by a.x;
-- aggregates over no rows, with and without GROUP BY
select count(*), count(salary), sum(salary), avg(salary), min(salary), max(salary) from emp where id > 99;
select dept, count(*) from emp where id > 99 group by dept;
select dept, count(*), sum(salary), min(name), max(name) from emp group by dept having sum(salary) >= 200 order by dept;
select count(distinct salary), sum(distinct salary), count(salary) from emp;
select dept, count(distinct salary) from emp group by dept order by dept;
-- set operations with and without ALL, MINUS and CORRESPONDING
select salary from emp where salary is not null except select salary from emp where id = 1 order by 1;
select salary from emp where salary is not null minus select salary from emp where id = 3 order by 1;
select salary from emp except all select salary from emp where id = 1 order by 1;
select salary from emp intersect select salary from emp where id > 1 order by 1;
select salary from emp intersect all select salary from emp where id > 1 order by 1;
select salary from emp union select salary from emp order by 1;
select id, name from dept union corresponding by (id) select id, name from dept where id = 1 order by 1;
-- sub-queries: IN, EXISTS, ANY, ALL, scalar; correlated and not
select name from emp where dept not in (select id from dept where id is not null) order by id;
select name from emp e where exists (select * from emp f where f.dept = e.dept and f.id <> e.id) order by id;
select name from emp where salary > any (select salary from emp where dept = 1) order by id;
select name from emp where salary >= all (select salary from emp where salary is not null) order by id;
select name, (select count(*) from emp e where e.dept = d.id) from dept d order by name;
select name from emp e where salary = (select max(salary) from emp f where f.dept = e.dept) order by id;
-- TOP, TOP with a first row, DISTINCT
select top 2, 3 id from emp order by id;
select top 10 id from emp order by id desc;
select distinct dept from emp order by dept;
select distinct upper(name) from emp order by 1;
-- LIKE: _ and % literally through ESCAPE
insert into code values ('x_y', 'under'), ('xzy', 'plain'), ('5%', 'pct');
select id from code where id like 'x_y' order by id;
select id from code where id like 'x!_y' escape '!' order by id;
select id from code where id like '_!%' escape '!';
select label from code where label not like '%e%' order by label;
