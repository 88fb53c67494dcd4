-- Queries over a small fixture of related tables with NULLs, duplicates and
-- mixed case.
create table dept (id integer primary key, name varchar(10));
create table emp (id integer primary key, name varchar(10), dept integer, salary integer, hired date);
insert into dept values (1, 'Sales'), (2, 'dev'), (3, 'Empty');
insert into emp values (1, 'Ann', 1, 100, date '2024-01-31'), (2, 'bob', 1, 200, date '2024-02-29'),
  (3, 'Cid', 2, 200, null), (4, 'ann', null, null, date '2023-12-31'), (5, 'Dee', 9, 50, date '2024-03-01');
-- NULL rules
select name from emp where salary > 100 or salary is null order by id;
select count(*), count(salary), sum(salary), min(salary), max(salary) from emp;
select count(*), sum(salary) from emp where id > 99;
-- each join kind
select e.name, d.name from emp e inner join dept d on e.dept = d.id order by e.id;
select e.name, d.name from emp e left join dept d on e.dept = d.id order by e.id;
select e.name, d.name from emp e right join dept d on e.dept = d.id order by d.id, e.id;
select count(*) from emp cross join dept;
-- grouping
select dept, count(*), sum(salary) from emp group by dept having count(*) > 1;
select distinct salary from emp where salary is not null order by salary;
select top 2 name from emp order by salary desc, id;
-- set operations
select dept from emp where dept is not null union select id from dept order by 1;
select dept from emp where dept is not null union all select id from dept order by 1;
select id from dept except select dept from emp;
select id from dept intersect select dept from emp;
-- sub-queries
select name from emp where dept in (select id from dept where name like 'S%') order by id;
select name from dept d where not exists (select * from emp e where e.dept = d.id);
select name from emp where salary > all (select salary from emp where id > 99) order by id;
select name from emp where salary = (select max(salary) from emp) order by id;
-- LIKE with an escape, and case
select name from emp where name like 'a%' order by id;
select name from emp where upper(name) = 'ANN' order by id;
insert into dept values (4, '50%off'), (5, '50 off');
select name from dept where name like '50\%%' escape '\';
-- dates
select hired + 1 from emp where id = 1;
select id from emp where hired > date '2024-01-31' order by id;
-- compile errors
select * from emp x y;
select nosuch from emp;
select * from;
