-- Transactions: a rollback leaves nothing behind, a commit keeps it all,
-- structure statements are refused inside one.
create table t (a integer primary key, b varchar(5) not null);
start transaction;
insert into t values (1, 'one'), (2, 'two');
update t set b = 'TWO' where a = 2;
select * from t;
rollback;
select * from t;
start transaction;
insert into t values (3, 'three');
create table u (x integer);
drop table t;
alter table t add (c integer);
create index ib on t (b);
start transaction;
commit flush;
select * from t;
.tables
commit;
rollback work;
start;
start work;
insert into t values (3, 'again');
insert into t values (4, null);
insert into t (a) values (5);
select * from t;
