-- Scan and compile errors, each with its message and where it was found.
-- A scan error stops the whole batch it is in, so each stands in its own
-- (a dot command ends a batch).
create table t (a integer, b varchar(5));
insert into t values (1, 'x');
.headers off
select 12abc from t;
.headers off
select (a from t;
.headers off
select a) from t;
.headers off
select a from t where a in (1, 2));
.headers off
select :nosuch from t;
.headers off
select top x a from t;
select top 1, y a from t;
select a, from t;
select from t;
select a as 5 from t;
select a from t group a;
select a from t order a;
select a from t order by 9;
select a from t order by nosuch;
select a from t union select a, b from t;
select a from t union values;
select a from t join;
select a from t left x;
select a from t join u using a;
select a from t t1 join t t2 on t1.a = t3.a;
select a, count(*) from t;
select b from t group by a;
select a from t having a > 1 group by a;
select a from t where;
select * from t where a = 'x' and;
select a into from t;
select a from t x y;
select a from t1, t;
.headers off
select 'never closed from t;
