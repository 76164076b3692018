# Running a program archive: choosing its entry member, the member runner's
# script file, and how the process ends.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Config;
use TukTest qw(scratch_dir slurp);
use ZipFixture qw(write_zip run_perl member_crc scratch_with_private);

my $start = "$FindBin::Bin/lib/start-program.pl";

# Each member prints its own name and the arguments it got.
sub reporter {
    my ($name) = @_;
    return qq{print "ran $name [\@ARGV] \$0\\n";\n};
}

sub start_archive {
    my ($dir, $program, @args) = @_;
    return run_perl(script => $start, args => [$program, @args], temp => "$dir/priv", cwd => $dir);
}

subtest 'entry member choice' => sub {
    my @cases = (
        # members, program name, arguments, expected output
        [[qw(script/main.pl main.pl)], 'app.tuk', [qw(a -h)], "ran script/main.pl [a -h] app.tuk\n"],
        [[qw(main.pl script/app.tuk)], 'app.tuk', [qw(a)],    "ran main.pl [a] app.tuk\n"],
        [[qw(app.tuk script/app.tuk.pl)], 'app.tuk', [],      "ran script/app.tuk.pl [] app.tuk\n"],
        [[qw(app.tuk.pl)],             'app.tuk', [],         "ran app.tuk.pl [] app.tuk\n"],
        # "app" is accepted as app.tuk; its members are named after "app".
        [[qw(script/app other.pl)],    'app',     [qw(x)],    "ran script/app [x] app\n"],
        [[qw(script/tool.pl)],         'app.tuk', [qw(tool x y)], "ran script/tool.pl [x y] app.tuk\n"],
        [[qw(tool script/tool.pl)],    'app.tuk', [qw(tool x)],   "ran script/tool.pl [x] app.tuk\n"],
        [[qw(tool)],                   'app.tuk', [qw(tool)],     "ran tool [] app.tuk\n"],
    );
    for my $case (@cases) {
        my ($members, $program, $args, $expected) = @$case;
        my ($dir) = scratch_with_private();
        write_zip("$dir/app.tuk", map { $_ => reporter($_) } @$members);
        my $r = start_archive($dir, $program, @$args);
        is $r->{out}, $expected, "@$members, $program @$args";
        is $r->{status}, 0, 'status 0' or diag $r->{err};
    }
};

subtest 'no member to run' => sub {
    my ($dir) = scratch_with_private();
    write_zip("$dir/app.tuk", 'script/other.pl' => reporter('other'));

    my $r = start_archive($dir, 'app.tuk', 'nope', 'more');
    like $r->{err}, qr/\ATUK\.pm: Can't open perl script "nope": No such file or directory at \S+ line \d+\.\n\z/,
        'a first argument that names no member';
    isnt $r->{status}, 0, 'fails';

    $r = start_archive($dir, 'app.tuk');
    is $r->{err}, "Usage: app.tuk script_file_name.\n", 'no arguments: the usage line, with no position';
    isnt $r->{status}, 0, 'fails';
};

subtest 'a program that is not an archive runs nothing' => sub {
    my ($dir) = scratch_with_private();
    TukTest::spit("$dir/plain.pl", "print 1;\n");
    my $r = start_archive($dir, 'plain.pl');
    is $r->{out}, "not an archive: plain.pl\n", 'import returns to its caller';
    is $r->{status}, 9, 'and the caller goes on';

    $r = run_perl(code => 'use TUK; print join(",", map { ref($_) ? "hook" : "dir" } @INC), "\n"',
                  temp => "$dir/priv", cwd => $dir);
    like $r->{out}, qr/\Ahook,(dir,)+hook\n\z/, 'use TUK puts one hook in front and one at the end';
};

subtest 'how the program ends' => sub {
    my @cases = (
        # body of script/main.pl, status, stdout, stderr pattern
        ['print "done\n";',            0,   "done\n", qr/\A\z/],
        ['exit 7;',                    7,   '',       qr/\A\z/],
        ['die "_TK_EXIT_(3)";',        3,   '',       qr/\A\z/],
        ['die "_TK_EXIT_(3) and more\n";', 3, '',     qr/\A\z/],
        ['die "_TK_EXIT_(x)";',        undef, '',     qr/\A_TK_EXIT_\(x\) at script\/main\.pl line 1\.\n\z/],
        ["\ndie \"boom\";",            undef, '',     qr/\Aboom at script\/main\.pl line 2\.\n\z/],
        ['sub {',                      undef, '',     qr/Missing right curly.* at script\/main\.pl line 1/s],
    );
    for my $case (@cases) {
        my ($body, $status, $out, $err) = @$case;
        my ($dir) = scratch_with_private();
        write_zip("$dir/app.tuk", 'script/main.pl' => $body);
        my $r = start_archive($dir, 'app.tuk');
        if (defined $status) {
            is $r->{status}, $status, "status of: $body";
        }
        else {
            ok $r->{status}, "non-zero status for: $body";
        }
        is $r->{out}, $out, 'output';
        like $r->{err}, $err, 'message';
    }
};

subtest 'the private directory at the end of a clean run' => sub {
    my $dir = scratch_dir();
    mkdir "$dir/$_" for qw(empty full);
    TukTest::spit("$dir/full/kept", '');
    for my $case (['empty', 0], ['full', 1]) {
        my ($name, $stays) = @$case;
        run_perl(code => 'use TUK;', temp => "$dir/$name", env => { TUK_CLEAN => 1 });
        is !!-d "$dir/$name", !!$stays, $stays ? 'one with files stays' : 'an empty one is removed';
    }
    mkdir "$dir/empty2";
    run_perl(code => 'use TUK;', temp => "$dir/empty2", env => { TUK_CLEAN => 0 });
    ok -d "$dir/empty2", 'outside clean mode nothing is removed';
};

subtest 'the script file of the member runner' => sub {
    my ($dir) = scratch_with_private();
    my $app = <<'EOF';
print "package=", __PACKAGE__, " file=", __FILE__, " line=", __LINE__, "\n";
print "TUK_0=$ENV{TUK_0}\nINC=$INC{main}\nargs=@ARGV\n0=$0\n";
EOF
    my $main = <<'EOF';
package Elsewhere;
my $zip = $TUK::LibCache{$ENV{TUK_PROGNAME}};
TUK::_run_member(TUK::_first_member($zip, 'script/app.pl'), 1);
print "not reached\n";
EOF
    write_zip("$dir/app.tuk", 'script/main.pl' => $main, 'script/app.pl' => $app);
    my $r = start_archive($dir, 'app.tuk', '-x', 'y');
    is $r->{status}, 0, 'ends with 0' or diag $r->{err};

    my $script = "$dir/priv/" . member_crc("$dir/app.tuk", 'script/app.pl') . '.pl';
    is $r->{out}, <<"EOF", 'runs in main, named after the member, with the arguments and $0 untouched';
package=main file=script/app.pl line=1
TUK_0=$script
INC=$script
args=-x y
0=app.tuk
EOF
    is slurp($script), qq{package main;\n#line 1 "script/app.pl"\n$app}, 'the script file';
};

subtest 'the extracted tree comes first in @INC' => sub {
    my ($dir) = scratch_with_private();
    write_zip("$dir/app.tuk",
        'lib/Foo.pm' => "package Foo; 1;\n",
        "$Config{archname}/Bar.pm" => "package Bar; 1;\n",
        'script/main.pl' => 'require Foo; require Bar; print join("\n", map { ref($_) ? "HOOK" : $_ } @INC), "\n"; print "$INC{q(Foo.pm)}\n$INC{q(Bar.pm)}\n";');
    my $r = start_archive($dir, 'app.tuk');
    my @lines = split /\n/, $r->{out};
    my $inc = "$dir/priv/inc";
    is_deeply [@lines[0 .. 3]], ["$inc/lib", "$inc/$Config{archname}", $inc, 'HOOK'],
        'inc/lib, inc/<archname>, inc, then the front hook';
    is $lines[-3], 'HOOK', 'the last hook at the end';
    is_deeply [@lines[-2, -1]], ["$inc/lib/Foo.pm", "$inc/$Config{archname}/Bar.pm"],
        'modules load from the extracted tree';
};

subtest 'a script given by option, and a file from disk' => sub {
    my ($dir) = scratch_with_private();
    write_zip("$dir/tools.tuk", 'script/convert.pl' => 'print "convert [@ARGV] ", __FILE__, "\n"; die "_TK_EXIT_(4)";');
    my $r = run_perl(code => q{use TUK { file => 'tools.tuk', run => 'convert' }; print "not reached\n"},
                     args => ['a'], temp => "$dir/priv", cwd => $dir);
    is $r->{status}, 4, 'run option: the member runs and its exit status ends the program';
    like $r->{out}, qr/\Aconvert \[a\] script\/convert\.pl\n\z/, 'found as script/<name>.pl';
    ok -d "$dir/priv/inc", 'the archive was extracted first';

    $r = run_perl(code => q{use TUK { file => 'tools.tuk', run => 'missing' }},
                  temp => "$dir/priv", cwd => $dir);
    like $r->{err}, qr/\ACannot run script 'missing' from TUK file 'tools\.tuk'\. Script couldn't be found in TUK file\./,
        'a missing script';

    TukTest::spit("$dir/ext.pl", qq{print __PACKAGE__, " ", __FILE__, " ", __LINE__, " \$ENV{TUK_0}\\n";\n});
    $r = run_perl(code => q{package Other; require TUK; TUK::_run_external_file('ext.pl')},
                  temp => "$dir/priv", cwd => $dir);
    is $r->{out}, "main ext.pl 1 ext.pl\n", 'an external file runs in main under its own name';
    is $r->{status}, 0, 'and ends with 0';

    $r = run_perl(code => q{require TUK; TUK::_run_external_file('absent.pl')},
                  temp => "$dir/priv", cwd => $dir);
    like $r->{err}, qr/\ACan't open perl script "absent\.pl": No such file or directory/, 'a missing file';
};

done_testing;
