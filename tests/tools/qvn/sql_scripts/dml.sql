-- Inserts, updates and deletes, and the errors of each.
create table t (a integer, b varchar(10), c double);
insert into t values (1, 'a', 1.5), (2, 'b', 2.25);
insert into t (a, b) values (3, 'c'), (4);
insert into t (a, b) values (3, 'c');
insert into t values (5, 'it''s', null);
select * from t;
update t set c = a * 10 where a > 2;
update t set b = 'z', c = c + 1 where b = 'a';
select * from t;
delete from t where a = 2;
select * from t;
delete t;
insert t values (1);
insert into t values (1, 'x', 1, 2);
insert into t (a, b) values (6 'x');
insert into t values ();
insert into t (a, b) values (1, 'x') (2, 'y');
update t a = 1;
update t set a 1;
update t set a = 1,;
update t set nosuch = 1;
.nullvalue NULL
.separator ,
select * from t;
-- A row whose key moves past the rows still to come is changed once.
create table k (k integer, v varchar(5));
create index ik on k (k);
insert into k values (50, 'a'), (150, 'b'), (250, 'c');
update k set k = k + 1000 where k > 100;
select * from k;
-- A quoted default is text, never an expression.
create table d (id integer, s varchar(30) default 'say "hi"+1', e varchar(9) default '1+1', n integer default 2*3);
insert into d (id) values (1);
select * from d;
-- Copies between tables.
create table u (a integer, b varchar(10), c double);
insert into u select * from t;
insert into u (select * from t where a > 3);
select * from u;
delete from u;
select * from u;
-- Values from sub-queries, correlated and not.
create table s (id integer, x integer, y varchar(5));
insert into s values (1, 10, 'p'), (3, 30, 'q');
update t set (c, b) = (select x, y from s where s.id = t.a);
select * from t;
update t set c = (select max(x) from s) where a = 5;
delete from t where a in (select id from s where x > 10);
select * from t;
-- A GUID column keeps its whole braced text in results, copied or not.
create table g (id guid, n integer);
insert into g values ('{12345678-1234-1234-1234-123456789ABC}', 1);
select id, n from g;
select id from g where n = 1 order by n;
